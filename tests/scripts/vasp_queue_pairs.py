"""What the outbound route scripts share: queue pairs written into VASPQ as
the gateway writes them (the record first, the PDU renamed in last), the
check that a pair is gone, and waiting for a condition."""
import glob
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


def start_route_centre(extra_ini=""):
    """A started mmsc whose failed messages and resting routes are tried
    again after a second, with the report mails it writes held in MMSCIN
    (a file where the mail router's work folder belongs keeps it from
    taking them on)."""
    from test_mmsc_mm1 import Centre
    centre = Centre("RetryDelay=1\nInitRetryDelayMax=1\nInitRetryDelay=1\n" + extra_ini)
    os.makedirs(centre.gw.path("MMSCIN"), exist_ok=True)
    with open(centre.gw.path("MMSCIN", "DECODE"), "w") as f:
        f.write("held for the test\n")
    centre.start()
    return centre


def rejected_reports(centre, *needles):
    """The report mails in MMSCIN saying "Rejected" that hold every needle."""
    out = []
    for name in glob.glob(centre.gw.path("MMSCIN", "*.RFC")):
        with open(name, errors="replace") as f:
            text = f.read()
        if "Rejected" in text and all(n in text for n in needles):
            out.append(text)
    return out
