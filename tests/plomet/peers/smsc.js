// A scriptable SMSC for the engine's client tests. Usage:
//   node smsc.js '<json config>'
// Config: tls ({key, cert}: PEM files; the SMSC then speaks TLS), password (binds with another one get 0x0E), bindStatus,
// rejectStatus (every submit_sm answered with that status),
// throttleEvery / qfullEvery (every Nth submit_sm answered 0x58 / 0x14),
// throttleFirst / qfullFirst (the first N submit_sm answered 0x58 / 0x14),
// reorder (answers held and sent in reverse, N at a time), dropAt (the
// connection is cut when submit number N arrives, once), silentAt (list of
// submit numbers never answered), quiet (no submit or answered events), receipts (a delivery receipt follows each
// accepted submit that asked for one), enquireMs (enquire_link period),
// port (listen there instead of a free port), stay (keep running when
// standard input closes: a stand-in SMSC started by hand in the background).
// Prints {"ev":"listening","port":N} first, then one JSON line per event.
// Commands on stdin: deliver (fields, hex or text, udh, tlvs), unbind,
// enquire, close.
'use strict';
const { smpp, emit, describe, body, onCommands } = require('./common');

const cfg = JSON.parse(process.argv[2] || '{}');
let submits = 0;
let dropped = false;
let nextId = 1;
let current = null;
let held = [];
const bound = [];  // {session, kind} in bind order

// An answer that leaves: {"ev":"answered","n":N,"status":S,"id":"M.."}
// (unless quiet), so a test knows which submits the SMSC took.
function sendAnswer(h) {
  if (h.session.socket.destroyed) return;
  h.session.send(h.resp);
  if (!cfg.quiet) emit({ ev: 'answered', n: h.n, status: h.status, id: h.status ? '' : h.id });
}

// Held answers go out last-first, each on the session it belongs to.
function flushHeld() {
  const list = held.reverse();
  held = [];
  for (const h of list) sendAnswer(h);
}

function answerSubmit(session, pdu) {
  submits++;
  const n = submits;
  if (!cfg.quiet) {
    const ev = describe('submit', pdu);
    ev.n = n;
    emit(ev);
  }
  if (cfg.dropAt && n === cfg.dropAt && !dropped) {
    dropped = true;
    emit({ ev: 'drop', n: n });
    session.socket.destroy();
    return;
  }
  if (cfg.silentAt && cfg.silentAt.includes(n)) return;
  let status = 0;
  if (cfg.rejectStatus) status = cfg.rejectStatus;
  else if (cfg.throttleFirst && n <= cfg.throttleFirst) status = 0x58;
  else if (cfg.qfullFirst && n <= cfg.qfullFirst) status = 0x14;
  else if (cfg.throttleEvery && n % cfg.throttleEvery === 0) status = 0x58;
  else if (cfg.qfullEvery && n % cfg.qfullEvery === 0) status = 0x14;
  const id = 'M' + (nextId++).toString(16).toUpperCase();
  const resp = status ? pdu.response({ command_status: status }) : pdu.response({ message_id: id });
  const answer = { session: session, resp: resp, n: n, status: status, id: id };
  if (cfg.reorder) {
    held.push(answer);
    if (held.length >= cfg.reorder) flushHeld();
    else setTimeout(() => { if (held.length) flushHeld(); }, 200);
  } else {
    sendAnswer(answer);
  }
  if (status === 0 && cfg.receipts && (pdu.registered_delivery & 1)) {
    const text = 'id:' + id + ' sub:001 dlvrd:001 submit date:2401011200 done date:2401011201 stat:DELIVRD err:000 text:';
    const send = () => session.deliver_sm({
      source_addr: pdu.destination_addr, destination_addr: pdu.source_addr, esm_class: 4,
      short_message: Buffer.from(text, 'latin1'), receipted_message_id: id, message_state: 2,
    }, r => emit({ ev: 'deliver_resp', status: r.command_status, receipt: id }));
    if (cfg.receiptDelayMs) setTimeout(send, cfg.receiptDelayMs); else send();
  }
}

const fs = require('fs');
const tlsOptions = cfg.tls ? { key: fs.readFileSync(cfg.tls.key), cert: fs.readFileSync(cfg.tls.cert) } : {};
const server = smpp.createServer(tlsOptions, session => {
  current = session;
  let timer = null;
  session.on('error', e => emit({ ev: 'error', message: String(e.message) }));
  session.on('close', () => { if (timer) clearInterval(timer); emit({ ev: 'close' }); });
  for (const kind of ['bind_transmitter', 'bind_receiver', 'bind_transceiver']) {
    session.on(kind, pdu => {
      emit({ ev: 'bind', kind: kind, system_id: pdu.system_id, password: pdu.password,
             system_type: pdu.system_type, interface_version: pdu.interface_version });
      let status = cfg.bindStatus || 0;
      if (cfg.password !== undefined && pdu.password !== cfg.password) status = 0x0E;
      if (status === 0) bound.push({ session: session, kind: kind });
      session.send(pdu.response({ command_status: status, system_id: 'TESTSMSC' }));
      if (status === 0 && cfg.enquireMs) {
        timer = setInterval(() => session.enquire_link({}, r => emit({ ev: 'enquire_resp', status: r.command_status })), cfg.enquireMs);
      }
    });
  }
  session.on('submit_sm', pdu => { if (!session.muted) answerSubmit(session, pdu); });
  session.on('enquire_link', pdu => {
    emit({ ev: 'enquire_link', muted: !!session.muted });
    if (!session.muted) session.send(pdu.response());
  });
  session.on('unbind', pdu => {
    emit({ ev: 'unbind', muted: !!session.muted });
    if (session.muted) return;
    session.send(pdu.response());
    session.close();
  });
  session.on('generic_nack', pdu => emit({ ev: 'generic_nack', status: pdu.command_status, seq: pdu.sequence_number }));
});
server.listen(cfg.port || 0, '127.0.0.1', () => emit({ ev: 'listening', port: server.address().port }));

onCommands(cfg.stay, cmd => {
  if (cmd.cmd === 'mute') {
    for (const b of bound) b.session.muted = true;
    emit({ ev: 'muted' });
    return;
  }
  let s = current;
  if (cmd.to) {
    const open = bound.filter(b => b.kind === cmd.to && !b.session.socket.destroyed);
    s = open.length ? open[open.length - 1].session : null;
  }
  if (!s) { emit({ ev: 'no_session' }); return; }
  if (cmd.cmd === 'deliver') {
    const p = Object.assign({}, cmd.fields || {}, cmd.tlvs || {});
    p.short_message = body(cmd);
    if (cmd.payload) { p.message_payload = p.short_message; delete p.short_message; }
    s.deliver_sm(p, r => emit({ ev: 'deliver_resp', status: r.command_status, tag: cmd.tag }));
  } else if (cmd.cmd === 'unbind') {
    s.unbind({}, r => { emit({ ev: 'unbind_resp', status: r.command_status }); s.close(); });
  } else if (cmd.cmd === 'enquire') {
    s.enquire_link({}, r => emit({ ev: 'enquire_resp', status: r.command_status }));
  } else if (cmd.cmd === 'close') {
    s.socket.destroy();
  }
});
