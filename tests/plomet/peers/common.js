// Shared helpers of the SMPP test peers: JSON-line events on stdout,
// JSON-line commands on stdin, raw octets for every message body.
'use strict';
const smpp = require('smpp');
const readline = require('readline');

// Keep the library's text codecs for decoding, but make it hand over raw
// buffers so the tests see exactly the octets on the wire.
const codecs = { 0: smpp.encodings.ASCII, 1: smpp.encodings.ASCII, 3: smpp.encodings.LATIN1,
                 8: smpp.encodings.UCS2 };
delete smpp.encodings.ASCII;
delete smpp.encodings.LATIN1;
delete smpp.encodings.UCS2;

function emit(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

function hex(v) {
  if (v === undefined || v === null) return '';
  if (Buffer.isBuffer(v)) return v.toString('hex').toUpperCase();
  if (typeof v === 'string') return Buffer.from(v, 'latin1').toString('hex').toUpperCase();
  return String(v);
}

// Flat description of a message PDU: fields, body octets, decoded text and
// every TLV as tlv_<name>.
function describe(ev, pdu) {
  const o = { ev: ev, seq: pdu.sequence_number };
  for (const k of ['service_type', 'source_addr_ton', 'source_addr_npi', 'source_addr',
    'dest_addr_ton', 'dest_addr_npi', 'destination_addr', 'esm_class', 'protocol_id',
    'priority_flag', 'validity_period', 'registered_delivery', 'data_coding']) {
    if (pdu[k] !== undefined) o[k] = pdu[k];
  }
  if (pdu.validity_period instanceof Date) {
    o.validity_s = Math.round((pdu.validity_period.getTime() - Date.now()) / 1000);
  }
  const sm = pdu.short_message;
  let body = Buffer.alloc(0);
  if (sm && sm.message !== undefined) {
    body = Buffer.isBuffer(sm.message) ? sm.message : Buffer.from(String(sm.message), 'latin1');
    if (sm.udh) o.udh = sm.udh.map(x => hex(Buffer.isBuffer(x) ? x : Buffer.from(x, 'hex'))).join('');
  } else if (Buffer.isBuffer(sm)) {
    body = sm;
  }
  if (pdu.message_payload !== undefined) {
    const mp = pdu.message_payload;
    const b = Buffer.isBuffer(mp) ? mp : (mp && mp.message !== undefined ? mp.message : Buffer.alloc(0));
    body = Buffer.isBuffer(b) ? b : Buffer.from(String(b), 'latin1');
    o.payload = true;
  }
  o.hex = hex(body);
  const codec = codecs[pdu.data_coding];
  if (codec) o.text = codec.decode(body);
  for (const name of Object.keys(pdu)) {
    const def = smpp.tlvs[name];
    if (def && name !== 'message_payload') o['tlv_' + name] = Buffer.isBuffer(pdu[name]) ? hex(pdu[name]) : pdu[name];
  }
  return o;
}

// Body of an outgoing message from a command: hex octets or text in the
// codec of its data_coding; an optional UDH in hex.
function body(cmd) {
  const dc = cmd.data_coding || 0;
  let msg = cmd.hex !== undefined ? Buffer.from(cmd.hex, 'hex')
    : (codecs[dc] ? codecs[dc].encode(cmd.text || '') : Buffer.from(cmd.text || '', 'latin1'));
  if (cmd.udh) return { udh: Buffer.from(cmd.udh, 'hex'), message: msg };
  return msg;
}

// keepRunning: the peer stays when its input closes (stopped by a signal).
function onCommands(keepRunning, handler) {
  if (typeof keepRunning === 'function') { handler = keepRunning; keepRunning = false; }
  const rl = readline.createInterface({ input: process.stdin });
  rl.on('line', line => {
    if (!line.trim()) return;
    let cmd;
    try { cmd = JSON.parse(line); } catch (e) { emit({ ev: 'bad_command', line: line }); return; }
    handler(cmd);
  });
  rl.on('close', () => { if (!keepRunning) process.exit(0); });
}

module.exports = { smpp, emit, hex, describe, body, onCommands };
