#!/usr/bin/env python3
"""Two name servers built on Debian's python3-dnslib, an independent peer
for the MX look-ups: the first on 127.0.0.1, the second on 127.0.0.2 at
the same port (printed as "PORT <n>" once both listen).

  dnslib_peer.py <mail host>

Names (any other name: an empty NOERROR answer):
  real.test    MX 10 <mail host>                  (both servers)
  alias.test   CNAME middle.test, middle.test CNAME real.test
  ref.test     the first server refers to the second (NS 127.0.0.2, with
               its address as glue); the second answers MX 10 <mail host>
  gone.test    NXDOMAIN, authoritative
  loop-a.test  CNAME loop-b.test, and loop-b.test CNAME loop-a.test
  big.test     MX 10 <mail host> with the TC bit set
"""
import signal
import sys
import threading

from dnslib import AAAA, CNAME, MX, NS, QTYPE, RCODE, RR, A  # noqa: F401
from dnslib.server import BaseResolver, DNSServer


class Resolver(BaseResolver):
    def __init__(self, mail_host, second):
        self.mail_host = mail_host
        self.second = second

    def resolve(self, request, handler):
        reply = request.reply()
        name = str(request.q.qname).rstrip(".").lower()
        qname = request.q.qname
        mx = RR(qname, QTYPE.MX, rdata=MX(self.mail_host, 10), ttl=60)
        if name in ("real.test",) or (name == "ref.test" and self.second):
            reply.add_answer(mx)
        elif name == "alias.test":
            reply.add_answer(RR(qname, QTYPE.CNAME, rdata=CNAME("middle.test"), ttl=60))
        elif name == "middle.test":
            reply.add_answer(RR(qname, QTYPE.CNAME, rdata=CNAME("real.test"), ttl=60))
        elif name == "ref.test":
            reply.header.aa = 0
            reply.add_auth(RR(qname, QTYPE.NS, rdata=NS("127.0.0.2"), ttl=60))
            reply.add_ar(RR("127.0.0.2", QTYPE.A, rdata=A("127.0.0.2"), ttl=60))
        elif name == "gone.test":
            reply.header.rcode = RCODE.NXDOMAIN
        elif name == "loop-a.test":
            reply.add_answer(RR(qname, QTYPE.CNAME, rdata=CNAME("loop-b.test"), ttl=60))
        elif name == "loop-b.test":
            reply.add_answer(RR(qname, QTYPE.CNAME, rdata=CNAME("loop-a.test"), ttl=60))
        elif name == "big.test":
            reply.add_answer(mx)
            reply.header.tc = 1
        return reply


def main():
    mail_host = sys.argv[1]
    first = DNSServer(Resolver(mail_host, False), port=0, address="127.0.0.1")
    port = first.server.server_address[1]
    second = DNSServer(Resolver(mail_host, True), port=port, address="127.0.0.2")
    first.start_thread()
    second.start_thread()
    print("PORT %d" % port, flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    done.wait()
    first.stop()
    second.stop()


if __name__ == "__main__":
    sys.exit(main())
