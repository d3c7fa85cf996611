"""Speech made on the spot: sentences spoken by flite, resampled to 16 kHz
by sox (nothing is kept in the tree)."""
import os
import subprocess

RATE = 16000


def flite_raw(text, directory, name="speech"):
    """`text` spoken, as DIRECTORY/NAME.raw (s16le mono 16 kHz); its path."""
    wav = os.path.join(directory, name + ".wav")
    raw = os.path.join(directory, name + ".raw")
    subprocess.run(["flite", "-t", text, "-o", wav], check=True, capture_output=True)
    subprocess.run(["sox", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer",
                    "-t", "raw", raw], check=True, capture_output=True)
    return raw
