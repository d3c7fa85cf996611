"""Mumble 1.3 (Debian's mumble and mumble-server) on this machine: a local
murmurd with a certificate made here, client homes that start without
first-start wizards and trust it, and a talker's sound server of its own."""
import hashlib
import os
import sqlite3
import subprocess

from . import sound
from .bench import free_port, wait_log

MUMBLE = "mumble"
MURMUR = "murmurd"


def qsettings_bytes(data):
    """A byte string as QSettings writes a QByteArray into an ini file."""
    named = {7: "\\a", 8: "\\b", 12: "\\f", 10: "\\n", 13: "\\r", 9: "\\t", 11: "\\v",
             34: '\\"', 92: "\\\\"}
    out, after_hex = [], False
    for b in data:
        c = chr(b)
        if b == 0:
            out.append("\\0")
            after_hex = True
        elif b in named:
            out.append(named[b])
            after_hex = False
        elif b < 0x20 or b >= 0x7F or (after_hex and c in "0123456789abcdefABCDEF"):
            out.append("\\x%x" % b)
            after_hex = True
        else:
            out.append(c)
            after_hex = False
    value = "@ByteArray(" + "".join(out) + ")"
    return '"' + value + '"' if any(ch in value for ch in ";,=") else value


def openssl_cert(directory, name, cn):
    key, pem = os.path.join(directory, name + ".key"), os.path.join(directory, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", pem, "-days", "2", "-subj", "/CN=" + cn], check=True,
                   capture_output=True)
    return key, pem


def cert_digest(pem):
    der = subprocess.run(["openssl", "x509", "-in", pem, "-outform", "der"], check=True,
                         capture_output=True).stdout
    return hashlib.sha1(der).hexdigest()


def mumble_home(root, name, port, server_digest, extra_audio=""):
    """A home for one Mumble client: settings without first-start wizards, a
    client certificate, and the local server's certificate trusted."""
    home = os.path.join(root, name)
    conf_dir = os.path.join(home, ".config", "Mumble")
    data_dir = os.path.join(home, ".local", "share", "Mumble", "Mumble")
    os.makedirs(conf_dir)
    os.makedirs(data_dir)
    key, pem = openssl_cert(home, "client", name)
    p12 = os.path.join(home, "client.p12")
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", pem, "-passout",
                    "pass:", "-out", p12], check=True, capture_output=True)
    with open(p12, "rb") as f:
        cert = qsettings_bytes(f.read())
    with open(os.path.join(conf_dir, "Mumble.conf"), "w") as f:
        f.write(f"""[General]
lastupdate=2
[audio]
input=PulseAudio
output=PulseAudio
{extra_audio}[net]
certificate={cert}
[ui]
updatecheck=false
plugincheck=false
usage=false
askonquit=false
""")
    db = sqlite3.connect(os.path.join(data_dir, "mumble.sqlite"))
    db.execute("CREATE TABLE `cert` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `hostname` TEXT, "
               "`port` INTEGER, `digest` TEXT)")
    db.execute("CREATE UNIQUE INDEX `cert_host_port` ON `cert`(`hostname`,`port`)")
    db.execute("INSERT INTO cert(hostname, port, digest) VALUES('127.0.0.1', ?, ?)",
               (port, server_digest))
    db.commit()
    db.close()
    return home


def home_env(base, home, runtime=None):
    env = dict(base)
    env["HOME"] = home
    env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
    env["XDG_DATA_HOME"] = os.path.join(home, ".local", "share")
    if runtime:
        env["XDG_RUNTIME_DIR"] = runtime
    return env


class Murmur:
    """murmurd on 127.0.0.1 with a certificate made here, for the bench's
    lifetime (it drops to the mumble-server user when started as root)."""

    def __init__(self, bench):
        self.bench = bench
        mdir = os.path.join(bench.dir, "murmur")
        os.makedirs(mdir)
        key, pem = openssl_cert(mdir, "server", "127.0.0.1")
        self.digest = cert_digest(pem)
        self.port = free_port()
        with open(os.path.join(mdir, "murmur.ini"), "w") as f:
            f.write(f"database={mdir}/murmur.sqlite\nhost=127.0.0.1\nport={self.port}\n"
                    f"sslCert={pem}\nsslKey={key}\nwelcometext=\nbonjour=false\n"
                    "registerName=\nusers=10\n")
        if os.geteuid() == 0:
            subprocess.run(["chown", "-R", "mumble-server", mdir], check=True)
            os.chmod(bench.dir, 0o755)
        self.log = os.path.join(bench.dir, "murmur.log")
        with open(self.log, "w") as log:
            bench.spawn([MURMUR, "-fg", "-ini", os.path.join(mdir, "murmur.ini")],
                        stdout=log, stderr=subprocess.STDOUT)
        wait_log(self.log, "Server listening", 20)

    def client(self, name, env, port=None, limit=30):
        """A Mumble client `name` logged in (through `port`, the server's by
        default)."""
        out = open(os.path.join(self.bench.dir, f"{name}.log"), "w")
        p = self.bench.spawn([MUMBLE, "-m", f"mumble://{name}@127.0.0.1:{port or self.port}"
                                            "/?version=1.2.0"],
                             env, stdout=out, stderr=subprocess.STDOUT)
        wait_log(self.log, f":{name}(-1)> Authenticated", limit)
        return p


def talker_server(bench):
    """The talker's own sound server (so that the shared one's CPU is only
    what it does for the listener): the monitor of the null sink "feed" is
    its microphone. The environment for the talker and its feeder."""
    run = os.path.join(bench.dir, "talk-run")
    os.makedirs(run, mode=0o700)
    env = dict(bench.env, XDG_RUNTIME_DIR=run)
    sound.start_pulse(bench.spawn, env, ("module-null-sink sink_name=feed",
                                         "module-null-sink sink_name=out"),
                      ("out", "feed.monitor"))
    return env
