// A scriptable ESME for the engine's server tests. Usage:
//   node esme.js '<json config>'
// Config: port, tls (true: TLS without checking the certificate), bind (transmitter, receiver, transceiver), system_id,
// password, deliverStatuses (answers to deliver_sm, used in turn; default
// 0), deliverDelayMs (answers held that long).
// Binds at once and prints {"ev":"bind_resp",...}; then one JSON line per
// event. Commands on stdin: submit (fields, hex or text, udh, tlvs, tag),
// unbind, enquire, close.
'use strict';
const { smpp, emit, describe, body, onCommands } = require('./common');

const cfg = JSON.parse(process.argv[2] || '{}');
const statuses = cfg.deliverStatuses || [0];
let delivered = 0;

const session = smpp.connect({ url: (cfg.tls ? 'ssmpp' : 'smpp') + '://127.0.0.1:' + cfg.port,
                               rejectUnauthorized: false });
session.on('error', e => emit({ ev: 'error', message: String(e.message) }));
session.on('close', () => { emit({ ev: 'close' }); process.exit(0); });
session.on(cfg.tls ? 'secureConnect' : 'connect', () => {
  const kind = 'bind_' + (cfg.bind || 'transceiver');
  session[kind]({ system_id: cfg.system_id || 'user', password: cfg.password || 'pw',
                  interface_version: cfg.interface_version || 0x34 }, pdu => {
    emit({ ev: 'bind_resp', status: pdu.command_status, system_id: pdu.system_id || '',
           sc_interface_version: pdu.sc_interface_version });
  });
});
session.on('deliver_sm', pdu => {
  emit(describe('deliver', pdu));
  const status = statuses[delivered++ % statuses.length];
  const answer = () => session.send(pdu.response({ command_status: status }));
  if (cfg.deliverDelayMs) setTimeout(answer, cfg.deliverDelayMs); else answer();
});
session.on('enquire_link', pdu => { emit({ ev: 'enquire_link' }); session.send(pdu.response()); });
session.on('unbind', pdu => { emit({ ev: 'unbind' }); session.send(pdu.response()); session.close(); });

onCommands(cmd => {
  if (cmd.cmd === 'submit') {
    const p = Object.assign({}, cmd.fields || {}, cmd.tlvs || {});
    p.short_message = body(cmd);
    if (cmd.payload) { p.message_payload = p.short_message; delete p.short_message; }
    session.submit_sm(p, r => emit({ ev: 'submit_resp', status: r.command_status,
                                     message_id: r.message_id || '', tag: cmd.tag }));
  } else if (cmd.cmd === 'unbind') {
    session.unbind({}, r => emit({ ev: 'unbind_resp', status: r.command_status }));
  } else if (cmd.cmd === 'enquire') {
    session.enquire_link({}, r => emit({ ev: 'enquire_resp', status: r.command_status }));
  } else if (cmd.cmd === 'close') {
    session.socket.destroy();
  }
});
