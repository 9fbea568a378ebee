"""What the outbound route scripts share: queue pairs written into VASPQ as
the gateway writes them (the record first, the PDU renamed in last), the
check that a pair is gone, and waiting for a condition."""
import os
import time


def wait_until(check, timeout=40.0):
    """check()'s first true value within timeout seconds, else its last."""
    end = time.time() + timeout
    while time.time() < end:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    return check()


def write_queue_pair(centre, name, pdu, recipients, route, sender, message_id):
    """VASPQ/<name>.ini and .mms for the recipients, all routed to route;
    the pair's path without extension."""
    folder = centre.gw.path("VASPQ")
    os.makedirs(folder, exist_ok=True)
    lines = ["[Routing]", "MessageID=" + message_id, "SenderAddress=" + sender, "", "[Recipients]"]
    lines += ["%d=%s/TYPE=VASP:%s" % (i + 1, r, route) for i, r in enumerate(recipients)]
    with open(os.path.join(folder, name + ".ini"), "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    with open(os.path.join(folder, name + ".tmp"), "wb") as f:
        f.write(pdu)
    os.rename(os.path.join(folder, name + ".tmp"), os.path.join(folder, name + ".mms"))
    return os.path.join(folder, name)


def pair_gone(base):
    return not os.path.exists(base + ".mms") and not os.path.exists(base + ".ini")
