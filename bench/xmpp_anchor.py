#!/usr/bin/python3
"""The messaging benchmark's anchors on the same throw-away server.

c2s: a plain slixmpp pair; A sends plain chat messages to B's bare address over
client-to-server TCP (STARTTLS).
c2s with --protocol (the anchor of the goals, like for like): the same slixmpp pair doing the
work the product's messages do: stream management on both streams (the server's requests
answered; A asks for an acknowledgement after each message, B after every ten receipts, as the
product asks for stanzas nobody waits on), a receipt request on every message and a receipt from
B for each, both in the product's receipt namespace (so that the server archives the same
stanzas: it keeps receipts of the standard namespace, not the product's), and a store at each
end as the product keeps one: A commits the message's row before it sends it, B commits the
received row before it sends the receipt and counts the message as arrived, A raises its row
when the receipt comes (SQLite, WAL, synchronous=NORMAL, as the product's store).
websocket (the floor of our transport): a minimal pair over XMPP's WebSocket binding, as the
product connects (TLS, SASL PLAIN, bind, no stream management, no receipts, no store): what the
server and the transport alone cost per message.
websocket with --protocol (the floor of our protocol): the same pair speaking what the product's
messages need on the wire: stream management on both streams (every request answered at once),
an acknowledgement request after each message, messages with an origin id and a receipt request,
and a receipt from B for each; still no store.

All are timed from the send at A to B's handler (for the like-for-like pair: B's commit). Lockstep (each message once the one before
arrived) and streamed (all at once, until the last arrived), the same bodies as the product's run.

    xmpp_anchor.py --transport c2s|websocket [--protocol] --port PORT --ca FILE --a JID --b JID
                   --messages N [--server-pid PID] [--prefix TEXT]

The port is the client-to-server port or the HTTPS port. Passwords come from the environment
(MORVEX_ANCHOR_PASSWORD_A / _B). Prints one JSON object.
"""

import argparse
import asyncio
import base64
import json
import os
import re
import shutil
import sqlite3
import ssl
import sys
import tempfile
import time
import uuid


class Arrivals:
    """B's side: when each body first arrived, and who waits for which."""

    def __init__(self):
        self.arrived = {}
        self.waiting = {}

    def note(self, body):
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


class Store:
    """One end's message store, as the product keeps one: a row per message, committed."""

    def __init__(self, path):
        self.db = sqlite3.connect(path, isolation_level=None)
        self.db.execute("PRAGMA journal_mode=WAL")
        self.db.execute("PRAGMA synchronous=NORMAL")
        self.db.execute(
            "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY, local_id TEXT UNIQUE,"
            " chat TEXT, body TEXT, ts INTEGER, outgoing INTEGER, status INTEGER)"
        )

    def write(self, sql, params):
        self.db.execute("BEGIN")
        self.db.execute(sql, params)
        self.db.execute("COMMIT")

    def add(self, local_id, chat, body, outgoing):
        self.write(
            "INSERT OR IGNORE INTO messages (local_id, chat, body, ts, outgoing, status)"
            " VALUES (?, ?, ?, ?, ?, ?)",
            (local_id, chat, body, int(time.time() * 1000), int(outgoing), 0 if outgoing else 1),
        )

    def raise_status(self, local_id, status):
        self.write(
            "UPDATE messages SET status = ? WHERE local_id = ? AND status < ?",
            (status, local_id, status),
        )

    def close(self):
        self.db.close()


async def slixmpp_pair(args, passwords):
    import slixmpp
    from xml.etree import ElementTree as ET

    # The product's receipts: the request and the answer in its namespace.
    receipts = "urn:xmpp:receipts:0"
    sid = "urn:xmpp:sid:0"
    folder = tempfile.mkdtemp(prefix="xmpp-anchor-") if args.protocol else None

    class Peer(slixmpp.ClientXMPP):
        def __init__(self, jid, password, window):
            super().__init__(jid, password)
            self.ca_certs = args.ca
            self.ready = asyncio.Event()
            self.arrivals = Arrivals()
            self.store = None
            self.add_event_handler("session_start", self.on_start)
            self.add_event_handler("message", self.on_message)
            if args.protocol:
                self.store = Store(os.path.join(folder, jid.split("@")[0] + ".sqlite"))
                # A request after every message A sends; B's receipts are asked for in tens.
                self.register_plugin("xep_0198", {"window": window})

        async def on_start(self, _event):
            self.send_presence()
            self.ready.set()

        def on_message(self, msg):
            if msg["type"] not in ("chat", "normal"):
                return
            if self.store is None:
                self.arrivals.note(msg["body"])
                return
            received = msg.xml.find("{%s}received" % receipts)
            if received is not None:
                self.store.raise_status(received.get("id", ""), 1)
                return
            body = msg["body"]
            if not body:
                return
            origin = msg.xml.find("{%s}origin-id" % sid)
            local_id = origin.get("id") if origin is not None else msg["id"]
            self.store.add(local_id, msg["from"].bare, body, False)
            # As the product: the row, then the receipt, then the message counts as arrived.
            if msg.xml.find("{%s}request" % receipts) is not None:
                ack = self.make_message(mto=msg["from"].bare)
                ET.SubElement(ack.xml, "{%s}received" % receipts, {"id": local_id})
                ack.send()
            self.arrivals.note(body)

    a = Peer(args.a, passwords[0], 1)
    b = Peer(args.b, passwords[1], 10)
    for p in (a, b):
        p.connect(("127.0.0.1", args.port))
    await asyncio.gather(a.ready.wait(), b.ready.wait())
    if args.protocol:
        for p in (a, b):
            for _ in range(100):
                if p.plugin["xep_0198"].enabled_in:
                    break
                await asyncio.sleep(0.05)
            else:
                raise RuntimeError("stream management was not enabled")
    to = args.b.split("/")[0]

    async def send(body):
        if not args.protocol:
            a.send_message(mto=to, mbody=body, mtype="chat")
            return
        local_id = str(uuid.uuid4())
        a.store.add(local_id, to, body, True)
        msg = a.make_message(mto=to, mbody=body, mtype="chat")
        msg["id"] = local_id
        ET.SubElement(msg.xml, "{%s}origin-id" % sid, {"id": local_id})
        ET.SubElement(msg.xml, "{%s}request" % receipts)
        msg.send()

    def close():
        for p in (a, b):
            p.disconnect()
            if p.store is not None:
                p.store.close()
        if folder:
            shutil.rmtree(folder, ignore_errors=True)

    return send, b.arrivals, close


class WebSocketPeer:
    FRAMING = "urn:ietf:params:xml:ns:xmpp-framing"
    SM = "urn:xmpp:sm:3"
    RECEIPTS = "urn:xmpp:receipts:0"

    def __init__(self, jid, password, protocol=False, receipts_to=None):
        self.jid = jid
        self.password = password
        self.protocol = protocol
        self.receipts_to = receipts_to
        self.handled = 0
        self.arrivals = Arrivals()
        self.ws = None

    async def frame_matching(self, pattern):
        while True:
            frame = await self.ws.recv()
            if re.search(pattern, frame):
                return frame

    async def connect(self, url, ca):
        import websockets

        self.ws = await websockets.connect(
            url, ssl=ssl.create_default_context(cafile=ca), subprotocols=["xmpp"]
        )
        user, domain = self.jid.split("/")[0].split("@")
        opening = '<open xmlns="%s" to="%s" version="1.0"/>' % (self.FRAMING, domain)
        await self.ws.send(opening)
        await self.frame_matching("mechanisms")
        token = base64.b64encode(("\0%s\0%s" % (user, self.password)).encode()).decode()
        await self.ws.send(
            '<auth xmlns="urn:ietf:params:xml:ns:xmpp-sasl" mechanism="PLAIN">%s</auth>' % token
        )
        if "success" not in await self.frame_matching("success|failure"):
            raise RuntimeError("authentication failed")
        await self.ws.send(opening)
        await self.frame_matching("bind")
        await self.ws.send(
            '<iq xmlns="jabber:client" type="set" id="bind1">'
            '<bind xmlns="urn:ietf:params:xml:ns:xmpp-bind"/></iq>'
        )
        await self.frame_matching("bind1")
        if self.protocol:
            await self.ws.send('<enable xmlns="%s" resume="true"/>' % self.SM)
            await self.frame_matching("enabled")
        await self.ws.send('<presence xmlns="jabber:client"/>')
        asyncio.get_running_loop().create_task(self.read())

    async def read(self):
        try:
            async for frame in self.ws:
                if frame.startswith("<r "):
                    await self.ws.send('<a xmlns="%s" h="%d"/>' % (self.SM, self.handled))
                    continue
                if frame.startswith(("<message", "<presence", "<iq")):
                    self.handled += 1
                if frame.startswith("<message"):
                    body = re.search(r"<body>([^<]*)</body>", frame)
                    if body:
                        if self.receipts_to:
                            await self.send_receipt(frame)
                        self.arrivals.note(body.group(1))
        except Exception:  # the pair closes its sockets at the end
            pass

    async def send_receipt(self, frame):
        stanza_id = re.search(r"""<message [^>]*id=['"]([^'"]*)['"]""", frame)
        await self.ws.send(
            '<message xmlns="jabber:client" to="%s"><received xmlns="%s" id="%s"/></message>'
            % (self.receipts_to, self.RECEIPTS, stanza_id.group(1) if stanza_id else "")
        )


async def websocket_pair(args, passwords):
    url = "wss://localhost:%d/xmpp-websocket" % args.port
    a_bare = args.a.split("/")[0]
    a = WebSocketPeer(args.a, passwords[0], args.protocol)
    b = WebSocketPeer(args.b, passwords[1], args.protocol, a_bare if args.protocol else None)
    await asyncio.gather(a.connect(url, args.ca), b.connect(url, args.ca))
    to = args.b.split("/")[0]
    serial = [0]

    async def send(body):
        if not args.protocol:
            await a.ws.send(
                '<message xmlns="jabber:client" to="%s" type="chat"><body>%s</body></message>'
                % (to, body)
            )
            return
        serial[0] += 1
        stanza_id = "floor-%d-%d" % (os.getpid(), serial[0])
        await a.ws.send(
            '<message xmlns="jabber:client" to="%s" type="chat" id="%s"><body>%s</body>'
            '<origin-id xmlns="urn:xmpp:sid:0" id="%s"/><request xmlns="%s"/></message>'
            % (to, stanza_id, body, stanza_id, WebSocketPeer.RECEIPTS)
        )
        await a.ws.send('<r xmlns="%s"/>' % WebSocketPeer.SM)

    def close():
        pass

    return send, b.arrivals, close


def cpu_ms_of(pid):
    """CPU time (user and system, ms) the process has used so far; 0 when unknown."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return 0.0


def percentile(values, q):
    if not values:
        return 0.0
    v = sorted(values)
    return v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))]


async def run(args):
    passwords = (
        os.environ.get("MORVEX_ANCHOR_PASSWORD_A", ""),
        os.environ.get("MORVEX_ANCHOR_PASSWORD_B", ""),
    )
    pair = slixmpp_pair if args.transport == "c2s" else websocket_pair
    try:
        send, arrivals, close = await asyncio.wait_for(pair(args, passwords), 60)
    except asyncio.TimeoutError:
        raise RuntimeError("the pair did not sign in") from None

    # Until B's presence has reached the server a message to its bare address goes nowhere: the
    # warm-up goes again until one arrives.
    warm = arrivals.expect("warm-up")
    for _ in range(40):
        await send("warm-up")
        try:
            await asyncio.wait_for(asyncio.shield(warm), 0.5)
            break
        except asyncio.TimeoutError:
            pass
    if not warm.done():
        raise RuntimeError("warm-up message never arrived")

    server_before = cpu_ms_of(args.server_pid)
    own_before = time.process_time()
    latencies = []
    lost = 0
    start = time.perf_counter_ns()
    for i in range(args.messages):
        body = "%slockstep %d" % (args.prefix, i)
        sent = time.perf_counter_ns()
        waiter = arrivals.expect(body)
        await send(body)
        try:
            await asyncio.wait_for(waiter, 10)
        except asyncio.TimeoutError:
            lost += 1
            continue
        latencies.append((arrivals.arrived[body] - sent) / 1e6)
    lockstep_s = (time.perf_counter_ns() - start) / 1e9

    bodies = ["%sstreamed %d" % (args.prefix, i) for i in range(args.messages)]
    waiters = [arrivals.expect(body) for body in bodies]
    start = time.perf_counter_ns()
    for body in bodies:
        await send(body)
    try:
        await asyncio.wait_for(asyncio.gather(*waiters), 120)
    except asyncio.TimeoutError:
        pass
    arrived = sum(1 for body in bodies if body in arrivals.arrived)
    streamed_s = (time.perf_counter_ns() - start) / 1e9
    per_message = 1.0 / (2 * args.messages)
    server_cpu = (cpu_ms_of(args.server_pid) - server_before) * per_message
    own_cpu = (time.process_time() - own_before) * 1000.0 * per_message

    close()
    return {
        "transport": args.transport + (" protocol" if args.protocol else ""),
        "messages": args.messages,
        "lockstep_p50_ms": percentile(latencies, 0.5),
        "lockstep_p95_ms": percentile(latencies, 0.95),
        "lockstep_messages_per_s": len(latencies) / lockstep_s if lockstep_s > 0 else 0.0,
        "lockstep_lost": lost,
        "streamed_messages_per_s": arrived / streamed_s if streamed_s > 0 else 0.0,
        "streamed_arrived": arrived,
        "server_cpu_ms_per_message": server_cpu,
        "clients_cpu_ms_per_message": own_cpu,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--transport", choices=("c2s", "websocket"), default="c2s")
    parser.add_argument("--protocol", action="store_true")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--a", required=True)
    parser.add_argument("--b", required=True)
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--server-pid", type=int, default=0)
    parser.add_argument("--prefix", default="")
    args = parser.parse_args()
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    try:
        result = loop.run_until_complete(run(args))
    except Exception as e:  # reported to the benchmark, which prints it beside the product's run
        result = {"error": "%s: %s" % (type(e).__name__, e)}
    json.dump(result, sys.stdout)
    sys.stdout.write("\n")
    sys.stdout.flush()
    # The websocket pair's readers may still hold their sockets: end without waiting for them.
    os._exit(0 if "error" not in result else 1)


if __name__ == "__main__":
    main()
