#!/usr/bin/env python3
"""Generates the built-in code-page tables and the UTF-16 case-mapping tables of lib/core.

Run at development time; the output is committed:
    python3 tools/charset-tables/generate.py            # writes lib/core/CodePageTableData.cpp
                                                         #    and lib/core/CaseMapTables.cpp
    python3 tools/charset-tables/generate.py --check    # exit 1 when the committed files differ
    python3 tools/charset-tables/generate.py --dump CP  # prints "hexbytes hexunit" pairs of the
                                                         #    source mapping (used by the tests)

Sources (Debian packages only): python3's codecs, glibc's iconv (through ctypes), ICU's uconv
(icu-devtools) and the Unicode data files (unicode-data).

Mapping choices:
- Where Windows and glibc differ, the Windows mapping without best-fit entries wins. python3's
  cp* codecs are exactly that (for example windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D
  unmapped, where glibc maps them to C1 controls), so they are preferred over iconv.
- 936 (GBK): python's gbk leaves 0x80 undefined; Windows (and ICU's windows-936-2000) map it to
  the euro sign, so that one entry is added.
- 20127 (US-ASCII) carries one encode-only entry, U+00A0 -> 0x20, so a no-break space becomes a
  space.
- Code pages without any source on Debian are built from their nearest relative and listed in
  NO_SOURCE below; the tests name them.
- Only BMP mappings are kept (the tables hold UTF-16 code units); only 1-byte mappings for
  single-byte code pages and 1- or 2-byte mappings for the double-byte ones.

Stored form of a table (decoded by lib/core/CodePageTables.cpp):
  'c' + base64(magic B394A7E1 LE, unpacked length LE, bzip2 stream)   or   'x' + base64(table)
Unpacked table: byte 0 'a' (ASCII-compatible) or 'x'; byte 1 'u' (delta format) or 'd' (edit
format). Delta format: section 1 = records (byte delta u8, unit delta u16le) ended by a 0 byte
delta; section 2 = records (code delta u16le, unit delta u16le) ended by a 0 code delta.
Record order decides duplicates: encoding keeps the first entry for a unit, single-byte decoding
the last entry for a byte and double-byte decoding the first entry for a code. So records go out
as: encode-only entries, round-trip entries, decode-only entries (section 1) and round-trip,
decode-only, encode-only (section 2).
"""
import base64
import bz2
import ctypes
import ctypes.util
import os
import struct
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
TABLE_OUT = os.path.join(ROOT, 'lib', 'core', 'CodePageTableData.cpp')
CASE_OUT = os.path.join(ROOT, 'lib', 'core', 'CaseMapTables.cpp')
UNICODE_DIR = '/usr/share/unicode'

# code page -> (kind, name). kind: 'py' python codec, 'iconv' glibc, 'icu' uconv.
SOURCES = {
    37: ('py', 'cp037'), 437: ('py', 'cp437'), 500: ('py', 'cp500'),
    708: ('iconv', 'ASMO-708'), 720: ('py', 'cp720'), 737: ('py', 'cp737'), 775: ('py', 'cp775'),
    850: ('py', 'cp850'), 852: ('py', 'cp852'), 855: ('py', 'cp855'), 857: ('py', 'cp857'),
    858: ('py', 'cp858'), 860: ('py', 'cp860'), 861: ('py', 'cp861'), 862: ('py', 'cp862'),
    863: ('py', 'cp863'), 864: ('py', 'cp864'), 865: ('py', 'cp865'), 866: ('py', 'cp866'),
    869: ('py', 'cp869'), 870: ('iconv', 'IBM870'), 874: ('py', 'cp874'), 875: ('py', 'cp875'),
    932: ('py', 'cp932'), 936: ('py', 'gbk'), 949: ('py', 'cp949'), 950: ('py', 'cp950'),
    1026: ('py', 'cp1026'), 1047: ('iconv', 'IBM1047'), 1140: ('py', 'cp1140'),
    1141: ('iconv', 'IBM1141'), 1142: ('iconv', 'IBM1142'), 1143: ('iconv', 'IBM1143'),
    1144: ('iconv', 'IBM1144'), 1145: ('iconv', 'IBM1145'), 1146: ('iconv', 'IBM1146'),
    1147: ('iconv', 'IBM1147'), 1148: ('iconv', 'IBM1148'), 1149: ('iconv', 'IBM1149'),
    1250: ('py', 'cp1250'), 1251: ('py', 'cp1251'), 1252: ('py', 'cp1252'), 1253: ('py', 'cp1253'),
    1254: ('py', 'cp1254'), 1255: ('py', 'cp1255'), 1256: ('py', 'cp1256'), 1257: ('py', 'cp1257'),
    1258: ('py', 'cp1258'), 1361: ('py', 'johab'),
    10000: ('py', 'mac_roman'), 10004: ('py', 'mac_arabic'), 10005: ('py', 'iso8859_8'),
    10006: ('py', 'mac_greek'), 10007: ('py', 'mac_cyrillic'), 10010: ('py', 'mac_romanian'),
    10017: ('iconv', 'MAC-UK'), 10021: ('py', 'cp874'), 10029: ('py', 'mac_latin2'),
    10079: ('py', 'mac_iceland'), 10081: ('py', 'mac_turkish'), 10082: ('py', 'mac_croatian'),
    20105: ('py', 'ascii'), 20106: ('iconv', 'DIN_66003'), 20107: ('iconv', 'SEN_850200_B'),
    20108: ('iconv', 'NS_4551-1'), 20127: ('py', 'ascii'), 20261: ('iconv', 'T.61-8BIT'),
    20269: ('iconv', 'ISO_6937'), 20273: ('py', 'cp273'), 20277: ('iconv', 'IBM277'),
    20278: ('iconv', 'IBM278'), 20280: ('iconv', 'IBM280'), 20284: ('iconv', 'IBM284'),
    20285: ('iconv', 'IBM285'), 20290: ('iconv', 'IBM290'), 20297: ('iconv', 'IBM297'),
    20420: ('iconv', 'IBM420'), 20423: ('iconv', 'IBM423'), 20424: ('py', 'cp424'),
    20838: ('icu', 'ibm-838'), 20866: ('py', 'koi8_r'), 20871: ('iconv', 'IBM871'),
    20880: ('iconv', 'IBM880'), 20905: ('iconv', 'IBM905'), 20924: ('iconv', 'IBM1047'),
    21025: ('iconv', 'IBM1025'), 21866: ('py', 'koi8_u'),
    28591: ('py', 'latin_1'), 28592: ('py', 'iso8859_2'), 28593: ('py', 'iso8859_3'),
    28594: ('py', 'iso8859_4'), 28595: ('py', 'iso8859_5'), 28596: ('py', 'iso8859_6'),
    28597: ('py', 'iso8859_7'), 28598: ('py', 'iso8859_8'), 28599: ('py', 'iso8859_9'),
    28603: ('py', 'iso8859_13'), 28605: ('py', 'iso8859_15'), 38598: ('py', 'iso8859_8'),
    51932: ('py', 'euc_jp'), 51949: ('py', 'euc_kr'),
}
# Code pages with no mapping source on Debian: built from the named relative instead.
NO_SOURCE = {
    10005: 'x-mac-hebrew: no source; iso-8859-8 stands in',
    10021: 'x-mac-thai: no source; windows-874 stands in',
    20105: 'x-ia5 (IRV 1983): no source; US-ASCII stands in (0x24 stays the dollar sign)',
    20924: 'ibm00924: no source; ibm01047 stands in',
    10001: 'x-mac-japanese: no source for its differences from Shift-JIS; the edit list is empty',
}
DOUBLE_BYTE = {932, 936, 949, 950, 1361, 51932, 51949}
# Code pages that share another's stored text.
SHARED = {10001: 932, 51936: 936, 52936: 936}
EXTRA_ENCODE_ONLY = {20127: [(0x00A0, b'\x20')]}
EXTRA_ROUND_TRIP = {936: [(b'\x80', 0x20AC)]}
# Where a character has several codes, Windows encodes to one python does not pick (932: the IBM
# extension codes FA40-FC4B win over the NEC-selected copies in rows ED/EE, as glibc's CP932
# does); the named iconv table decides, as long as its code decodes back to the character.
ENCODE_PREFERENCE = {932: 'CP932'}

# ---------------------------------------------------------------- mapping sources


class Iconv:
    def __init__(self):
        self.libc = ctypes.CDLL(ctypes.util.find_library('c'))
        self.libc.iconv_open.restype = ctypes.c_void_p
        self.libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.libc.iconv.restype = ctypes.c_size_t
        self.libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                                    ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                                    ctypes.POINTER(ctypes.c_size_t)]

    def open(self, to, frm):
        cd = self.libc.iconv_open(to.encode(), frm.encode())
        if cd in (None, ctypes.c_void_p(-1).value):
            raise RuntimeError('iconv cannot open %s -> %s' % (frm, to))
        return cd

    def convert(self, cd, data):
        self.libc.iconv(cd, None, None, None, None)
        inbuf = ctypes.create_string_buffer(data, len(data))
        outbuf = ctypes.create_string_buffer(64)
        inp = ctypes.c_char_p(ctypes.addressof(inbuf))
        outp = ctypes.c_char_p(ctypes.addressof(outbuf))
        inleft = ctypes.c_size_t(len(data))
        outleft = ctypes.c_size_t(64)
        r = self.libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp), ctypes.byref(outleft))
        if r == ctypes.c_size_t(-1).value or inleft.value != 0:
            return None
        # flush any shift state
        r = self.libc.iconv(cd, None, None, ctypes.byref(outp), ctypes.byref(outleft))
        return outbuf.raw[:64 - outleft.value]


_iconv = None


def single_unit(u16):
    if u16 is None or len(u16) != 2:
        return None
    u = struct.unpack('<H', u16)[0]
    if 0xD800 <= u < 0xE000:
        return None
    return u


def uconv_units(name, data, callback):
    r = subprocess.run(['uconv', '-f', name, '-t', 'UTF-16LE', '--from-callback', callback],
                       input=data, capture_output=True)
    return r.stdout if r.returncode == 0 else None


def icu_single_bytes(name):
    """byte -> unit (None when unmapped) of every byte 1..255 of a single-byte ICU converter.

    One uconv run decodes them all: each byte is followed by a separator byte whose own unit is
    known, unmapped bytes are skipped, so what lies between two separators is one byte's
    decoding. When the separator's unit turns up anywhere else, each byte is decoded alone."""
    sep = 0x40
    sep_unit = uconv_units(name, bytes([sep]), 'stop')
    if sep_unit is not None and single_unit(sep_unit) is not None:
        others = [b for b in range(1, 256) if b != sep]
        out = uconv_units(name, b''.join(bytes([b, sep]) for b in others), 'skip')
        units = [out[k:k + 2] for k in range(0, len(out), 2)] if out is not None else []
        pieces, piece = [], b''
        for unit in units:
            if unit == sep_unit:
                pieces.append(piece)
                piece = b''
            else:
                piece += unit
        if out is not None and len(out) % 2 == 0 and piece == b'' and len(pieces) == len(others):
            decoded = {b: single_unit(p) for b, p in zip(others, pieces)}
            decoded[sep] = single_unit(sep_unit)
            return decoded
    return {b: single_unit(uconv_units(name, bytes([b]), 'stop')) for b in range(1, 256)}


def source_mapping(cp):
    """Returns (decode: dict bytes->unit, encode: dict unit->bytes) of the code page's source."""
    global _iconv
    kind, name = SOURCES[cp]
    _iconv = _iconv or Iconv()
    dbcs = cp in DOUBLE_BYTE
    dec, enc = {}, {}
    if kind == 'py':
        def decode(b):
            try:
                s = b.decode(name)
            except UnicodeDecodeError:
                return None
            return single_unit(s.encode('utf-16-le')) if len(s) == 1 else None

        def encode(u):
            try:
                return chr(u).encode(name)
            except UnicodeEncodeError:
                return None
    elif kind == 'iconv':
        _iconv = _iconv or Iconv()
        dcd = _iconv.open('UTF-16LE', name)
        ecd = _iconv.open(name, 'UTF-16LE')

        def decode(b):
            return single_unit(_iconv.convert(dcd, b))

        def encode(u):
            return _iconv.convert(ecd, struct.pack('<H', u))
    else:  # icu: single-byte only; the encoding side is the inverse of the decoding side
        for b, u in icu_single_bytes(name).items():
            if u is not None:
                dec[bytes([b])] = u
        for b, u in dec.items():
            enc.setdefault(u, b)
        return dec, enc

    for b in range(1, 256):
        u = decode(bytes([b]))
        if u is not None:
            dec[bytes([b])] = u
    if dbcs:
        for lead in range(0x80, 0x100):
            if bytes([lead]) in dec:
                continue
            for trail in range(0x21, 0x100):
                u = decode(bytes([lead, trail]))
                if u is not None:
                    dec[bytes([lead, trail])] = u
    for u in range(1, 0x10000):
        if 0xD800 <= u < 0xE000:
            continue
        b = encode(u)
        if b is None or len(b) == 0 or len(b) > (2 if dbcs else 1):
            continue
        enc[u] = b
    if cp in ENCODE_PREFERENCE:
        _iconv = _iconv or Iconv()
        pcd = _iconv.open(ENCODE_PREFERENCE[cp], 'UTF-16LE')
        for u in list(enc):
            alt = _iconv.convert(pcd, struct.pack('<H', u))
            if alt and alt != enc[u] and dec.get(alt) == u:
                enc[u] = alt
    for b, u in EXTRA_ROUND_TRIP.get(cp, []):
        dec[b] = u
        enc[u] = b
    for u, b in EXTRA_ENCODE_ONLY.get(cp, []):
        enc[u] = b
    return dec, enc


# ---------------------------------------------------------------- table packing


def is_ascii_compatible(dec, enc):
    return all(dec.get(bytes([b])) == b and enc.get(b) == bytes([b]) for b in range(1, 0x80))


def pack_table(cp):
    dec, enc = source_mapping(cp)
    ascii_ok = is_ascii_compatible(dec, enc)

    def skip(b, u):
        return ascii_ok and len(b) == 1 and b[0] < 0x80 and u < 0x80

    round_trip = sorted((b, u) for b, u in dec.items() if enc.get(u) == b and not skip(b, u))
    decode_only = sorted((b, u) for b, u in dec.items() if enc.get(u) != b and not skip(b, u))
    encode_only = sorted((b, u) for u, b in enc.items() if dec.get(b) != u and not skip(b, u))

    single = [r for r in encode_only if len(r[0]) == 1] + [r for r in round_trip if len(r[0]) == 1] + \
        [r for r in decode_only if len(r[0]) == 1]
    double = [r for r in round_trip if len(r[0]) == 2] + [r for r in decode_only if len(r[0]) == 2] + \
        [r for r in encode_only if len(r[0]) == 2]

    out = bytearray(b'a' if ascii_ok else b'x')
    out += b'u'
    rb, ru = 0, 0
    for b, u in single:
        d = (b[0] - rb) & 0xFF
        if d == 0:
            raise RuntimeError('code page %d: two single-byte records in a row for byte %02X' % (cp, b[0]))
        out += struct.pack('<BH', d, (u - ru) & 0xFFFF)
        rb, ru = b[0], u
    out += b'\x00'
    rc, ru = 0, 0
    for b, u in double:
        code = b[0] << 8 | b[1]
        d = (code - rc) & 0xFFFF
        if d == 0:
            raise RuntimeError('code page %d: two double-byte records in a row for %04X' % (cp, code))
        out += struct.pack('<HH', d, (u - ru) & 0xFFFF)
        rc, ru = code, u
    out += b'\x00\x00'
    return bytes(out)


def edit_list_10001():
    """x-mac-japanese differences from Shift-JIS: removals, single-byte and double-byte
    replacements. No source is available, so all three parts are empty."""
    return b'ad' + b'\x00\x00' + b'\x00\x00\x00' + b'\x00\x00\x00\x00'


def store(raw):
    packed = struct.pack('<II', 0xB394A7E1, len(raw)) + bz2.compress(raw, 9)
    if len(packed) < len(raw):
        return 'c' + base64.b64encode(packed).decode()
    return 'x' + base64.b64encode(raw).decode()


def c_literal_lines(text, width=120):
    return ['    "%s"' % text[i:i + width] for i in range(0, len(text), width)]


def generate_table_source():
    lines = [
        '// Generated by tools/charset-tables/generate.py; do not edit by hand.',
        '// Built-in code-page tables in their stored form (type letter + base64).',
        '#include "lib/core/CodePageTables.h"',
        '',
        'namespace vorlane {',
        '',
        'namespace {',
        '',
    ]
    cps = sorted(SOURCES)
    for cp in cps:
        note = NO_SOURCE.get(cp)
        kind, name = SOURCES[cp]
        lines.append('// %d from %s %s%s' % (cp, kind, name, ('; ' + note) if note else ''))
        lines.append('const char kTable%d[] =' % cp)
        lines += c_literal_lines(store(pack_table(cp)))
        lines[-1] += ';'
        lines.append('')
    lines.append('// 10001: %s' % NO_SOURCE[10001])
    lines.append('const char kEdit10001[] =')
    lines += c_literal_lines(store(edit_list_10001()))
    lines[-1] += ';'
    lines += ['', '} // namespace', '', 'const char *builtInTableText(int32_t codePage)', '{',
              '    switch (codePage) {']
    for cp in cps:
        lines.append('    case %d: return kTable%d;' % (cp, cp))
    for cp, base in sorted(SHARED.items()):
        lines.append('    case %d: return kTable%d;' % (cp, base))
    lines += ['    default: return nullptr;', '    }', '}', '',
              'const char *macJapaneseEditText() { return kEdit10001; }', '', '} // namespace vorlane', '']
    return '\n'.join(lines)


# ---------------------------------------------------------------- case mapping

# The characters the tables cover are those Unicode 5.0 assigned; their mappings come from the
# installed (newer) data files, whose version the generated file names.
CASE_VERSION = (5, 0)


def data_version():
    """The Unicode version of the installed data files, from DerivedAge.txt's first line."""
    first = open(os.path.join(UNICODE_DIR, 'DerivedAge.txt')).readline()
    major, minor = first.split('-')[1].split('.')[:2]
    return int(major), int(minor)

COMMON_BLOCKS = [(0x0000, 0x007F), (0x0080, 0x00FF), (0x0100, 0x017F), (0x0180, 0x024F), (0x0370, 0x03FF),
                 (0x0400, 0x04FF), (0x0500, 0x052F), (0x0530, 0x058F), (0x1E00, 0x1EFF), (0x1F00, 0x1FFF),
                 (0x2100, 0x214F), (0x2150, 0x218F), (0x2C00, 0x2C5F), (0x2C60, 0x2C7F), (0x2C80, 0x2CFF),
                 (0xFF00, 0xFFEF)]
LOWER_BLOCKS = COMMON_BLOCKS + [(0x10A0, 0x10FF)]                                      # + Georgian
UPPER_BLOCKS = COMMON_BLOCKS + [(0x0250, 0x02AF), (0x1D00, 0x1D7F), (0x2D00, 0x2D2F)]  # + IPA, Phonetic, Georgian Suppl.


def case_pairs():
    age = {}
    for line in open(os.path.join(UNICODE_DIR, 'DerivedAge.txt')):
        line = line.split('#')[0].strip()
        if not line:
            continue
        rng, ver = [x.strip() for x in line.split(';')]
        lo, hi = ([int(x, 16) for x in rng.split('..')] + [None])[:2] if '..' in rng else (int(rng, 16), None)
        hi = hi if hi is not None else lo
        v = tuple(int(x) for x in ver.split('.'))
        for c in range(lo, min(hi, 0xFFFF) + 1):
            age[c] = v
    lower, upper = [], []
    for line in open(os.path.join(UNICODE_DIR, 'UnicodeData.txt')):
        f = line.split(';')
        c = int(f[0], 16)
        if c > 0xFFFF or age.get(c, (99,)) > CASE_VERSION:
            continue
        for field, blocks, out in ((13, LOWER_BLOCKS, lower), (12, UPPER_BLOCKS, upper)):
            if f[field] and any(a <= c <= b for a, b in blocks):
                t = int(f[field], 16)
                if t <= 0xFFFF and age.get(t, (99,)) <= CASE_VERSION:
                    out.append((c, t))
    return lower, upper


def generate_case_source():
    lower, upper = case_pairs()
    lines = ['// Generated by tools/charset-tables/generate.py; do not edit by hand.',
             '// Simple case mappings of Unicode %d.%d data for the characters Unicode %d.%d assigned in the'
             % (data_version() + CASE_VERSION),
             '// blocks the case helpers cover:',
             '// 100 buckets chosen by code unit modulo 100, each (from, to) pairs ended by 0.',
             '// Lower-case pairs: %d; upper-case pairs: %d.' % (len(lower), len(upper)),
             '#include "lib/core/UnicodeHelpers.h"', '', 'namespace vorlane {', '']
    for name, pairs in (('Lower', lower), ('Upper', upper)):
        buckets = [[] for _ in range(100)]
        for c, t in pairs:
            buckets[c % 100].append((c, t))
        if max(len(b) for b in buckets) > 16:
            raise RuntimeError('a case bucket holds more than 16 pairs')
        for i, b in enumerate(buckets):
            items = ''.join('0x%04X, 0x%04X, ' % p for p in b)
            lines.append('static const char16_t k%sBucket%d[] = {%s0};' % (name, i, items))
        lines.append('const char16_t *const k%sCaseBuckets[100] = {' % name)
        lines += ['    k%sBucket%d,' % (name, i) for i in range(100)]
        lines += ['};', 'const uint32_t k%sCasePairCount = %d;' % (name, len(pairs)), '']
    lines += ['} // namespace vorlane', '']
    return '\n'.join(lines)


def main():
    args = sys.argv[1:]
    if args[:1] == ['--dump']:
        cp = int(args[1])
        base = SHARED.get(cp, cp)
        dec, enc = source_mapping(base)
        for b, u in sorted(dec.items()):
            print('D %s %04X' % (b.hex(), u))
        for u, b in sorted(enc.items()):
            print('E %04X %s' % (u, b.hex()))
        return 0
    outputs = {TABLE_OUT: generate_table_source(), CASE_OUT: generate_case_source()}
    if args[:1] == ['--check']:
        bad = [p for p, text in outputs.items() if not os.path.exists(p) or open(p).read() != text]
        for p in bad:
            print('out of date: %s' % os.path.relpath(p, ROOT))
        return 1 if bad else 0
    for p, text in outputs.items():
        with open(p, 'w') as f:
            f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
