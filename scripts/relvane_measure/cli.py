"""scripts/relvane-measure TOOL [ARGS]: one tool of the package."""
import importlib
import sys

# tool: (module, function, what it measures)
TOOLS = {
    "core": ("core", "main", "the program's states, receive latency and quit times"),
    "window": ("window", "main", "the program with its window under Xvfb, per thread"),
    "overs-memory": ("window", "overs_memory", "memory under overs back to back, each minute"),
    "compare-mumble": ("compare", "main", "Relvane and Mumble side by side"),
    "impairment": ("impairment", "main", "what the program makes of a bad network"),
    "display-loss": ("lifecycle", "display_loss", "the display and the program ended at once"),
    "wedged-server": ("lifecycle", "wedged_server", "start-up against a hung sound server"),
    "mic-fixture": ("mic_fixture", "main", "a noisy spoken microphone, into DIR"),
    "tx-chain": ("tx_chain", "run_chain", "the transmit chain offline on the fixture"),
    "tx-reflector": ("tx_chain", "run_reflector", "the transmit chain through the simulator"),
    "tx-figures": ("tx_chain", "figures", "figures of recordings of the fixture"),
}


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if not argv or argv[0] not in TOOLS:
        print(__doc__.strip() + "\n\nTools (each takes --help):", file=sys.stderr)
        for name, (_, _, what) in TOOLS.items():
            print(f"  {name:<15} {what}", file=sys.stderr)
        return 0 if argv[:1] in (["-h"], ["--help"]) else 2
    module, function, _ = TOOLS[argv[0]]
    run = getattr(importlib.import_module(f"relvane_measure.{module}"), function)
    return run(argv[1:]) or 0
