#!/usr/bin/python3
"""The messaging benchmark's anchor: a plain slixmpp pair on the same throw-away server.

A sends plain chat messages to B's bare address over client-to-server TCP (STARTTLS); timed from
the send at A to B's message handler. Lockstep (each message once the one before arrived) and
streamed (all at once, until the last arrived), the same bodies as the product's run.

    xmpp_anchor.py --port PORT --ca FILE --a JID --b JID --messages N

Passwords come from the environment (MORVEX_ANCHOR_PASSWORD_A / _B). Prints one JSON object.
"""

import argparse
import asyncio
import json
import os
import sys
import time

import slixmpp


class Peer(slixmpp.ClientXMPP):
    def __init__(self, jid, password, ca):
        super().__init__(jid, password)
        self.ca_certs = ca
        self.ready = None
        self.arrived = {}
        self.waiting = {}
        self.add_event_handler("session_start", self.on_start)
        self.add_event_handler("message", self.on_message)

    async def on_start(self, _event):
        self.send_presence()
        self.ready.set()

    def on_message(self, msg):
        if msg["type"] not in ("chat", "normal"):
            return
        body = msg["body"]
        if body in self.arrived:
            return
        self.arrived[body] = time.perf_counter_ns()
        fut = self.waiting.pop(body, None)
        if fut is not None and not fut.done():
            fut.set_result(True)

    def expect(self, body):
        fut = asyncio.get_running_loop().create_future()
        if body in self.arrived:
            fut.set_result(True)
        else:
            self.waiting[body] = fut
        return fut


def percentile(values, q):
    if not values:
        return 0.0
    v = sorted(values)
    return v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))]


async def run(args):
    a = Peer(args.a, os.environ.get("MORVEX_ANCHOR_PASSWORD_A", ""), args.ca)
    b = Peer(args.b, os.environ.get("MORVEX_ANCHOR_PASSWORD_B", ""), args.ca)
    for p in (a, b):
        p.ready = asyncio.Event()
        p.connect(("127.0.0.1", args.port))
    try:
        await asyncio.wait_for(asyncio.gather(a.ready.wait(), b.ready.wait()), 60)
    except asyncio.TimeoutError:
        raise RuntimeError("the pair did not sign in") from None
    to = args.b.split("/")[0]

    def send(body):
        a.send_message(mto=to, mbody=body, mtype="chat")

    # Until B's presence has reached the server a message to its bare address goes nowhere: the
    # warm-up goes again until one arrives.
    warm = b.expect("warm-up")
    for _ in range(40):
        send("warm-up")
        try:
            await asyncio.wait_for(asyncio.shield(warm), 0.5)
            break
        except asyncio.TimeoutError:
            pass
    if not warm.done():
        raise RuntimeError("warm-up message never arrived")

    latencies = []
    lost = 0
    start = time.perf_counter_ns()
    for i in range(args.messages):
        body = "lockstep %d" % i
        sent = time.perf_counter_ns()
        waiter = b.expect(body)
        send(body)
        try:
            await asyncio.wait_for(waiter, 10)
        except asyncio.TimeoutError:
            lost += 1
            continue
        latencies.append((b.arrived[body] - sent) / 1e6)
    lockstep_s = (time.perf_counter_ns() - start) / 1e9

    bodies = ["streamed %d" % i for i in range(args.messages)]
    waiters = [b.expect(body) for body in bodies]
    start = time.perf_counter_ns()
    for body in bodies:
        send(body)
    try:
        await asyncio.wait_for(asyncio.gather(*waiters), 120)
    except asyncio.TimeoutError:
        pass
    arrived = sum(1 for body in bodies if body in b.arrived)
    streamed_s = (time.perf_counter_ns() - start) / 1e9

    for p in (a, b):
        p.disconnect()
    return {
        "messages": args.messages,
        "lockstep_p50_ms": percentile(latencies, 0.5),
        "lockstep_p95_ms": percentile(latencies, 0.95),
        "lockstep_messages_per_s": len(latencies) / lockstep_s if lockstep_s > 0 else 0.0,
        "lockstep_lost": lost,
        "streamed_messages_per_s": arrived / streamed_s if streamed_s > 0 else 0.0,
        "streamed_arrived": arrived,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--a", required=True)
    parser.add_argument("--b", required=True)
    parser.add_argument("--messages", type=int, default=1000)
    args = parser.parse_args()
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    try:
        result = loop.run_until_complete(run(args))
    except Exception as e:  # reported to the benchmark, which prints it beside the product's run
        result = {"error": "%s: %s" % (type(e).__name__, e)}
    json.dump(result, sys.stdout)
    sys.stdout.write("\n")
    return 0 if "error" not in result else 1


if __name__ == "__main__":
    sys.exit(main())
