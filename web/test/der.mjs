// SPDX-License-Identifier: MIT
// DER, for the messages the tests make themselves: a TLV of any contents
// (Buffers or byte arrays) up to 64 KiB, the usual constructed types, and
// an OID from its dotted text.
function der(tag, ...contents) {
  const body = Buffer.concat(contents.map((c) => (Buffer.isBuffer(c) ? c : Buffer.from(c))));
  const n = body.length;
  const length = n < 0x80 ? [n] : n < 0x100 ? [0x81, n] : [0x82, n >> 8, n & 0xff];
  return Buffer.concat([Buffer.from([tag, ...length]), body]);
}
const seq = (...c) => der(0x30, ...c);
const set = (...c) => der(0x31, ...c);
const int = (...bytes) => der(0x02, Buffer.from(bytes));
const octets = (text) => der(0x04, Buffer.from(text));
function oid(dotted) {
  const arcs = dotted.split('.').map(Number);
  const bytes = [arcs[0] * 40 + arcs[1]];
  for (const arc of arcs.slice(2)) {
    const groups = [];
    for (let v = arc; ; v = Math.floor(v / 128)) {
      groups.unshift(v % 128);
      if (v < 128) break;
    }
    bytes.push(...groups.map((g, i) => (i < groups.length - 1 ? g | 0x80 : g)));
  }
  return der(0x06, Buffer.from(bytes));
}

export { der, int, octets, oid, seq, set };
