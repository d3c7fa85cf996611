"""Measuring Relvane on this machine (not tests: they print figures and
judge nothing). Started by scripts/relvane-measure TOOL [ARGS] and the
scripts/measure-*.sh and scripts/compare-mumble.sh wrappers.

  proc         what a process costs, read from /proc
  sound        private PulseAudio servers, feeding and recording them
  bench        the bench: temporary home, processes, Xvfb, the reflector
               simulator, the program with a configuration of its own
  speech       sentences spoken by flite
  listen       a tape of the speaker's monitor, the tone in it, STOI
  mumble       murmurd and Mumble clients set up to start headless
  core         the program's states, receive latency and quit times
  window       the program with its window under Xvfb, per thread
  compare      Relvane and Mumble side by side
  impairment   what the program makes of a bad network
  mumble_lane  Mumble as one more program in the impairment measurement
  lifecycle    start-up and end under trouble: display loss, a hung server
  mic_fixture  a noisy spoken microphone made on the spot
  tx_chain     the transmit chain's figures, offline
"""
