#!/usr/bin/python3
"""A contact of the product's account on the throw-away server, for the benchmarks.

First, once, the two accounts become contacts of each other: the product's account signs in here
for a moment and grants the contact's subscription request. Then the contact stays online and
prints "ready". Ends when its standard input closes.

--mode watch (startup_bench): prints a line for every presence of the product's account that
reaches it:

    available <monotonic ns> <full JID>
    unavailable <monotonic ns> <full JID>

The clock is CLOCK_MONOTONIC, the one the benchmark reads (std::chrono::steady_clock).

--mode burst (idle_bench): on a line "go" on its standard input it sends --messages chat
messages ("burst 0", "burst 1", ...) to the product's bare address as fast as it can, waits
until the server has answered a ping sent behind them, and prints "sent".

    xmpp_contact.py --mode watch|burst --port C2S_PORT --ca FILE --watcher JID --watched JID
                    [--messages N]

--watcher is the contact, --watched the product's account. Passwords come from the environment
(MORVEX_WATCHER_PASSWORD, MORVEX_WATCHED_PASSWORD).
"""

import argparse
import asyncio
import os
import sys
import time


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def befriend(args, passwords):
    import slixmpp

    class Peer(slixmpp.ClientXMPP):
        def __init__(self, jid, password):
            super().__init__(jid, password)
            self.ca_certs = args.ca
            self.ready = asyncio.Event()
            self.add_event_handler("session_start", self.on_start)
            self.register_plugin("xep_0199")

        async def on_start(self, _event):
            await self.get_roster()
            self.send_presence()
            self.ready.set()

    watcher = Peer(args.watcher, passwords[0])
    watched = Peer(args.watched, passwords[1])
    # Both grant requests and ask back: the subscription ends up both ways.
    for p in (watcher, watched):
        p.roster.auto_authorize = True
        p.roster.auto_subscribe = True
        p.connect(("127.0.0.1", args.port))
    await asyncio.wait_for(asyncio.gather(watcher.ready.wait(), watched.ready.wait()), 60)
    watched_bare = args.watched.split("/")[0]
    watcher.send_presence(pto=watched_bare, ptype="subscribe")
    for _ in range(200):
        item = watcher.client_roster[watched_bare]
        if item["subscription"] in ("to", "both"):
            break
        await asyncio.sleep(0.05)
    else:
        raise RuntimeError("the subscription was not granted")
    watched.disconnect()
    await asyncio.sleep(0.2)
    return watcher


async def run(args):
    passwords = (
        os.environ.get("MORVEX_WATCHER_PASSWORD", ""),
        os.environ.get("MORVEX_WATCHED_PASSWORD", ""),
    )
    watcher = await befriend(args, passwords)
    watched_bare = args.watched.split("/")[0]

    def on_presence(pres):
        sender = str(pres["from"])
        if sender.split("/")[0] != watched_bare:
            return
        kind = "unavailable" if pres["type"] == "unavailable" else "available"
        if pres["type"] in ("subscribe", "subscribed", "unsubscribe", "unsubscribed", "error"):
            return
        say("%s %d %s" % (kind, time.clock_gettime_ns(time.CLOCK_MONOTONIC), sender))

    if args.mode == "watch":
        watcher.add_event_handler("presence", on_presence)
    say("ready")
    loop = asyncio.get_running_loop()
    done = loop.create_future()
    go = asyncio.Event()

    def stdin_readable():
        line = sys.stdin.readline()
        if not line:
            loop.remove_reader(sys.stdin.fileno())
            if not done.done():
                done.set_result(True)
        elif line.strip() == "go":
            go.set()

    loop.add_reader(sys.stdin.fileno(), stdin_readable)
    if args.mode == "burst":
        await asyncio.wait([loop.create_task(go.wait()), done], return_when=asyncio.FIRST_COMPLETED)
        if go.is_set():
            for i in range(args.messages):
                watcher.send_message(mto=watched_bare, mbody="burst %d" % i, mtype="chat")
            await watcher.plugin["xep_0199"].send_ping(watcher.boundjid.host, timeout=120)
            say("sent")
    await done
    watcher.disconnect()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=("watch", "burst"), default="watch")
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--watcher", required=True)
    parser.add_argument("--watched", required=True)
    args = parser.parse_args()
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    try:
        loop.run_until_complete(run(args))
    except Exception as e:  # the benchmark prints it and reports no presence figure
        say("error %s: %s" % (type(e).__name__, e))
        os._exit(1)
    os._exit(0)


if __name__ == "__main__":
    main()
