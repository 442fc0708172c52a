#!/usr/bin/env python3
"""Generates the message records, decoders and encoders of the engine protocol from
protocol_messages.def.

usage: gen_protocol.py <table.def> <message_types.h> <out_dir> [--json]

Writes <out_dir>/net/messages.h, messages_decode.cpp and messages_encode.cpp; with --json
also messages_json.h/.cpp, the JSON view of every record that the tests use.
"""
import os
import re
import sys

SCALARS = {
    # type: (C++ type, reader, writer, wire size)
    'u8': ('std::uint8_t', 'readU8', 'writeU8', 1),
    'bool': ('bool', 'readBool', 'writeBool', 1),
    'u16': ('std::uint16_t', 'readU16', 'writeU16', 2),
    'u32': ('std::uint32_t', 'readU32', 'writeU32', 4),
    'i32': ('std::int32_t', 'readI32', 'writeI32', 4),
    'f32': ('float', 'readF32', 'writeF32', 4),
    'u64': ('std::uint64_t', 'readU64', 'writeU64', 8),
    'f64': ('double', 'readF64', 'writeF64', 8),
}


class Field:
    def __init__(self, name, typ, opts):
        self.name = name
        self.type = typ
        self.max = opts.get('max')
        self.min = opts.get('min')
        self.default = opts.get('default')
        self.tail = 'tail' in opts


class Block:
    def __init__(self, kind, name, opts):
        self.kind = kind  # record, shape, c2s, s2c, both
        self.name = name
        self.opts = opts
        self.fields = []


def parse_opts(tokens):
    opts = {}
    for t in tokens:
        if '=' in t:
            k, v = t.split('=', 1)
            opts[k] = v
        else:
            opts[t] = True
    return opts


def parse(path):
    blocks = []
    cur = None
    for raw in open(path, encoding='utf-8'):
        line = raw.split('#', 1)[0].strip() if not raw.strip().startswith('#') else ''
        if not line:
            continue
        toks = line.split()
        if toks[0] == 'end':
            blocks.append(cur)
            cur = None
        elif cur is None:
            kind = toks[0]
            if kind == 'shape':
                cur = Block(kind, toks[1], parse_opts(toks[3:]))
                cur.decoder = toks[2]
            else:
                cur = Block(kind, toks[1], parse_opts(toks[2:]))
        else:
            cur.fields.append(Field(toks[0], toks[1], parse_opts(toks[2:])))
    return blocks


def load_ids(path):
    ids = {}
    for m in re.finditer(r'^\s+(\w+) = (\d+),', open(path).read(), re.M):
        ids[m.group(1)] = int(m.group(2))
    return ids


class Gen:
    def __init__(self, blocks, ids):
        self.records = {b.name: b for b in blocks if b.kind == 'record'}
        self.record_order = [b for b in blocks if b.kind == 'record']
        self.shapes = {b.name: b for b in blocks if b.kind == 'shape'}
        self.messages = [b for b in blocks if b.kind in ('c2s', 's2c', 'both')]
        self.ids = ids
        for m in self.messages:
            m.full = m.name if m.kind == 'both' else ('C2S_' if m.kind == 'c2s' else 'S2C_') + m.name
            if m.full not in ids:
                raise SystemExit('unknown message ' + m.full)
            m.id = ids[m.full]
            if 'record' in m.opts:
                m.rec = m.opts['record']
                m.fields = self.records[m.rec].fields
                m.own_struct = False
            else:
                m.rec = m.full
                m.own_struct = True

    # ---- types --------------------------------------------------------------------------
    def cxx(self, t):
        if t in SCALARS:
            return SCALARS[t][0]
        if t == 'f64as32':
            return 'double'
        if t in ('str', 'optstr'):
            return 'std::string'
        if t == 'bytes':
            return 'Bytes'
        if t == 'f64x8':
            return 'std::array<double, 8>'
        if t.startswith('list:'):
            return 'std::vector<%s>' % self.cxx(t[5:])
        if t in self.records:
            return t
        raise SystemExit('unknown type ' + t)

    def min_size(self, t):
        if t in SCALARS:
            return SCALARS[t][3]
        fixed = {'f64as32': 4, 'str': 2, 'optstr': 0, 'bytes': 4, 'f64x8': 64, 'roombyte': 1}
        if t in fixed:
            return fixed[t]
        if t.startswith('list:'):
            return 4
        return sum(self.min_size(f.type) for f in self.records[t].fields)

    @staticmethod
    def fn_name(rec):
        for suffix in ('Dto', 'Record'):
            if rec.endswith(suffix):
                return rec[: -len(suffix)]
        return rec

    def struct_fields(self, fields):
        out = []
        for f in fields:
            if f.type == 'roombyte':
                out.append('    bool roomOverride = false;')
                out.append('    std::uint8_t roomBakeStatus = 0;')
                continue
            c = self.cxx(f.type)
            init = '{}'
            if f.default is not None:
                init = '{%s}' % f.default
            out.append('    %s %s%s;' % (c, f.name, init))
        return out

    # ---- reading ------------------------------------------------------------------------
    def read_elem(self, t, dst, ind):
        if t in SCALARS:
            return ['%sr.%s(%s);' % (ind, SCALARS[t][1], dst)]
        if t == 'str':
            return ['%sr.readString(%s);' % (ind, dst)]
        if t == 'bytes':
            return ['%sr.readBytes(%s);' % (ind, dst)]
        if t == 'f64as32':
            return ['%s{ float v = 0; r.readF32(v); %s = v; }' % (ind, dst)]
        if t == 'optstr':
            return ['%sif (!r.atEnd()) r.readString(%s);' % (ind, dst)]
        if t == 'f64x8':
            return ['%sfor (double& v : %s) r.readF64(v);' % (ind, dst)]
        if t in self.records:
            return ['%sif (!read%s(r, %s)) return false;' % (ind, self.fn_name(t), dst)]
        raise SystemExit('cannot read ' + t)

    def read_field(self, f, obj, ind):
        dst = '%s.%s' % (obj, f.name)
        t = f.type
        if t == 'roombyte':
            return [ind + '{',
                    ind + '    std::uint8_t room = 0;',
                    ind + '    r.readU8(room);',
                    ind + '    %s.roomOverride = (room & 0x80) != 0;' % obj,
                    ind + '    %s.roomBakeStatus = static_cast<std::uint8_t>(room & 0x7F);' % obj,
                    ind + '}']
        if t.startswith('list:'):
            et = t[5:]
            mx = f.max or '0xFFFFFFFFu'
            mn = f.min or str(self.min_size(et))
            lines = [ind + '{',
                     ind + '    std::uint32_t count = 0;',
                     ind + '    if (!r.readCount(%s, %s, count)) return false;' % (mx, mn),
                     ind + '    %s.clear();' % dst,
                     ind + '    %s.resize(count);' % dst]
            if et == 'bool':
                lines += [ind + '    for (std::uint32_t i = 0; i < count; ++i) {',
                          ind + '        bool b = false;',
                          ind + '        r.readBool(b);',
                          ind + '        %s[i] = b;' % dst,
                          ind + '    }']
            else:
                lines += [ind + '    for (auto& e : %s) {' % dst]
                lines += self.read_elem(et, 'e', ind + '        ')
                lines += [ind + '    }']
            lines += [ind + '    if (r.failed()) return false;', ind + '}']
            return lines
        return self.read_elem(t, dst, ind)

    def read_fields(self, fields, obj, ind='    '):
        lines = []
        tails = []
        for f in fields:
            if f.tail:
                tails.append(f)
            else:
                lines += self.read_field(f, obj, ind)
        # Each optional tail field is read only while bytes remain; a started one must be whole.
        depth = ind
        for f in tails:
            lines.append(depth + 'if (!r.atEnd()) {')
            depth += '    '
            lines += self.read_field(f, obj, depth)
        for _ in tails:
            depth = depth[:-4]
            lines.append(depth + '}')
        return lines

    # ---- writing ------------------------------------------------------------------------
    def write_elem(self, t, src, ind):
        if t in SCALARS:
            return ['%sw.%s(%s);' % (ind, SCALARS[t][2], src)]
        if t == 'f64as32':
            return ['%sw.writeF32(static_cast<float>(%s));' % (ind, src)]
        if t == 'str':
            return ['%sw.writeString(%s);' % (ind, src)]
        if t == 'optstr':
            return ['%sif (!%s.empty()) w.writeString(%s);' % (ind, src, src)]
        if t == 'bytes':
            return ['%sw.writeBlob(%s);' % (ind, src)]
        if t == 'f64x8':
            return ['%sfor (double v : %s) w.writeF64(v);' % (ind, src)]
        if t in self.records:
            return ['%swrite%s(w, %s);' % (ind, self.fn_name(t), src)]
        raise SystemExit('cannot write ' + t)

    def write_field(self, f, obj, ind):
        src = '%s.%s' % (obj, f.name)
        t = f.type
        if t == 'roombyte':
            return [ind + 'w.writeU8(static_cast<std::uint8_t>((%s.roomOverride ? 0x80 : 0) | (%s.roomBakeStatus & 0x7F)));'
                    % (obj, obj)]
        if t.startswith('list:'):
            et = t[5:]
            lines = [ind + 'w.writeCount(%s.size());' % src]
            if et == 'bool':
                lines.append(ind + 'for (const bool b : %s) w.writeBool(b);' % src)
            else:
                lines.append(ind + 'for (const auto& e : %s) {' % src)
                lines += self.write_elem(et, 'e', ind + '    ')
                lines.append(ind + '}')
            return lines
        return self.write_elem(t, src, ind)

    def size_hint(self, fields, obj):
        fixed = 0
        parts = []
        for f in fields:
            t = f.type
            fixed += self.min_size(t)
            if t in ('str', 'optstr', 'bytes'):
                parts.append('%s.%s.size()' % (obj, f.name))
            elif t.startswith('list:'):
                parts.append('%s.%s.size() * %d' % (obj, f.name, max(self.min_size(t[5:]), 1)))
        return ' + '.join([str(fixed)] + parts)

    # ---- output -------------------------------------------------------------------------
    def header(self):
        o = ['// Generated by gen_protocol.py from protocol_messages.def; edit the table, not this file.',
             '#pragma once', '',
             '#include "net/core_frames.h"', '#include "net/message_types.h"', '#include "net/wire.h"', '',
             '#include <array>', '#include <cstddef>', '#include <cstdint>', '#include <string>',
             '#include <vector>', '', 'namespace daw::wire {', '']
        o.append('// ---- shared app-to-engine layouts (raw 4- and 8-byte fields keep their bit pattern)')
        for s in self.shapes.values():
            o.append('struct %s {' % s.name)
            o += self.struct_fields(s.fields)
            o.append('};')
            o.append('bool decode%s(const std::uint8_t* payload, std::size_t length, %s& out);' % (s.decoder, s.name))
        o.append('// The messages that must arrive without a payload.')
        o.append('bool decodeEmpty(const std::uint8_t* payload, std::size_t length);')
        o.append('')
        o.append('// ---- records')
        for r in self.record_order:
            if 'extern' not in r.opts:
                o.append('struct %s {' % r.name)
                o += self.struct_fields(r.fields)
                o.append('};')
            fn = self.fn_name(r.name)
            o.append('bool read%s(Reader& r, %s& out);' % (fn, r.name))
            o.append('void write%s(Writer& w, const %s& in);' % (fn, r.name))
            if 'check' in r.opts:
                o.append('bool %s(const %s& in);' % (r.opts['check'], r.name))
        o.append('')
        o.append('// ---- messages')
        for m in self.messages:
            if m.own_struct:
                o.append('struct %s {' % m.rec)
                o += self.struct_fields(m.fields)
                o.append('};')
            else:
                o.append('using %s = %s;' % (m.full, m.rec))
        o.append('')
        o.append('// ---- decoders: true only when the payload is one whole, valid message')
        checks = set()
        for m in self.messages:
            if m.kind in ('c2s', 'both'):
                o.append('bool decode%s(const std::uint8_t* payload, std::size_t length, %s& out);'
                         % (m.name, m.full))
                if 'check' in m.opts and (m.opts['check'], m.rec) not in checks:
                    checks.add((m.opts['check'], m.rec))
                    o.append('bool %s(const %s& in);' % (m.opts['check'], m.rec))
        o.append('')
        o.append('// ---- app-to-engine frames written by the engine (re-encoding checks, control surfaces, tests)')
        seen = set()
        for m in self.messages:
            if m.kind == 'c2s':
                fn = 'write%sPayload' % m.name
                if fn in seen:
                    continue
                seen.add(fn)
                o.append('Bytes %s(std::uint8_t type, const %s& in);' % (fn, m.rec))
        o.append('Bytes encodeSetTimelinePlaying(bool value);')
        o.append('')
        o.append('// ---- encoders: the complete frame of one engine-to-app message')
        for m in self.messages:
            if m.kind != 's2c' or m.opts.get('encode') == 'custom':
                continue
            enc = m.opts.get('encode', '')
            if enc.startswith('validate:'):
                o.append('// Empty when the record breaks the message\'s rules.')
                v = enc.split(':', 1)[1]
                if (v, m.rec) not in checks:
                    checks.add((v, m.rec))
                    o.append('bool %s(const %s& in);' % (v, m.rec))
            if 'payloadwriter' in m.opts:
                o.append('Bytes %s(std::uint8_t type, const %s& in);' % (m.opts['payloadwriter'], m.full))
            o.append('Bytes encode%s(const %s& in);' % (m.name, m.full))
        o.append('')
        o.append('// Runs the decoder of an app-to-engine id on a payload: true when the engine would act on it.')
        o.append('bool checkInboundPayload(std::uint8_t type, const std::uint8_t* payload, std::size_t length);')
        o += ['', '}  // namespace daw::wire', '']
        return '\n'.join(o)

    def decode_cpp(self):
        o = ['// Generated by gen_protocol.py from protocol_messages.def; edit the table, not this file.',
             '#include "net/messages.h"', '', 'namespace daw::wire {', '']
        for s in self.shapes.values():
            o.append('bool decode%s(const std::uint8_t* payload, std::size_t length, %s& out) {' % (s.decoder, s.name))
            o.append('    Reader r(payload, length);')
            o.append('    out = %s{};' % s.name)
            o += self.read_fields(s.fields, 'out')
            o.append('    return r.done();')
            o.append('}')
            o.append('')
        o.append('bool decodeEmpty(const std::uint8_t* payload, std::size_t length) {')
        o.append('    return payload == nullptr || length == 0;')
        o.append('}')
        o.append('')
        for r in self.record_order:
            fn = self.fn_name(r.name)
            o.append('bool read%s(Reader& r, %s& out) {' % (fn, r.name))
            o += self.read_fields(r.fields, 'out')
            if 'check' in r.opts:
                o.append('    return !r.failed() && %s(out);' % r.opts['check'])
            else:
                o.append('    return !r.failed();')
            o.append('}')
            o.append('')
        for m in self.messages:
            if m.kind not in ('c2s', 'both'):
                continue
            o.append('bool decode%s(const std::uint8_t* payload, std::size_t length, %s& out) {' % (m.name, m.full))
            if 'maxpayload' in m.opts:
                o.append('    if (payload != nullptr && length > %s) return false;' % m.opts['maxpayload'])
            o.append('    Reader r(payload, length);')
            o.append('    out = %s{};' % m.rec)
            o += self.read_fields(m.fields, 'out')
            o.append('    if (!r.done()) return false;')
            if 'check' in m.opts:
                o.append('    return %s(out);' % m.opts['check'])
            else:
                o.append('    return true;')
            o.append('}')
            o.append('')
        o.append('bool checkInboundPayload(std::uint8_t type, const std::uint8_t* payload, std::size_t length) {')
        o.append('    switch (inboundPayloadRule(type)) {')
        o.append('        case InboundPayload::NoHandler: return false;')
        o.append('        case InboundPayload::NotRead: return true;')
        o.append('        case InboundPayload::MustBeEmpty: return decodeEmpty(payload, length);')
        o.append('        case InboundPayload::Decoded: break;')
        o.append('    }')
        o.append('    switch (type) {')
        for m in self.messages:
            if m.kind in ('c2s', 'both'):
                o.append('        case %d: { %s rec; return decode%s(payload, length, rec); }' % (m.id, m.full, m.name))
        o.append('        default: return false;')
        o.append('    }')
        o.append('}')
        o += ['', '}  // namespace daw::wire', '']
        return '\n'.join(o)

    def encode_cpp(self):
        o = ['// Generated by gen_protocol.py from protocol_messages.def; edit the table, not this file.',
             '#include "net/messages.h"', '', 'namespace daw::wire {', '']
        for r in self.record_order:
            fn = self.fn_name(r.name)
            o.append('void write%s(Writer& w, const %s& in) {' % (fn, r.name))
            for f in r.fields:
                o += self.write_field(f, 'in', '    ')
            o.append('}')
            o.append('')
        seen = set()
        for m in self.messages:
            if m.kind != 'c2s':
                continue
            fn = 'write%sPayload' % m.name
            if fn in seen:
                continue
            seen.add(fn)
            o.append('Bytes %s(std::uint8_t type, const %s& in) {' % (fn, m.rec))
            o.append('    Writer w(%s);' % self.size_hint(m.fields, 'in'))
            for f in m.fields:
                o += self.write_field(f, 'in', '    ')
            o.append('    return w.frame(type);')
            o.append('}')
            o.append('')
        o.append('Bytes encodeSetTimelinePlaying(bool value) {')
        o.append('    const std::uint8_t payload = value ? 1 : 0;')
        o.append('    return buildFrame(typeId(MessageType::C2S_SetTimelinePlaying), &payload, 1);')
        o.append('}')
        o.append('')
        for m in self.messages:
            if 'payloadwriter' in m.opts:
                o.append('Bytes %s(std::uint8_t type, const %s& in) {' % (m.opts['payloadwriter'], m.full))
                o.append('    Writer w(%s);' % self.size_hint(m.fields, 'in'))
                for f in m.fields:
                    o += self.write_field(f, 'in', '    ')
                o.append('    return w.frame(type);')
                o.append('}')
                o.append('')
        for m in self.messages:
            if m.kind != 's2c' or m.opts.get('encode') == 'custom':
                continue
            o.append('Bytes encode%s(const %s& in) {' % (m.name, m.full))
            enc = m.opts.get('encode', '')
            if enc.startswith('validate:'):
                o.append('    if (!%s(in)) return {};' % enc.split(':', 1)[1])
            if 'payloadwriter' in m.opts:
                o.append('    Bytes frame = %s(%d, in);' % (m.opts['payloadwriter'], m.id))
            elif m.rec != m.full and not m.own_struct and m.kind == 's2c' and 'write%sPayload' % m.name in seen:
                o.append('    Bytes frame = write%sPayload(%d, in);' % (m.name, m.id))
            else:
                o.append('    Writer w(%s);' % self.size_hint(m.fields, 'in'))
                for f in m.fields:
                    o += self.write_field(f, 'in', '    ')
                o.append('    Bytes frame = w.frame(%d);' % m.id)
            if 'maxframe' in m.opts:
                o.append('    if (frame.size() > %s) return {};' % m.opts['maxframe'])
            o.append('    return frame;')
            o.append('}')
            o.append('')
        o += ['}  // namespace daw::wire', '']
        return '\n'.join(o)

    # ---- JSON view for the tests ---------------------------------------------------------
    def json_field_to(self, f, obj):
        t = f.type
        src = '%s.%s' % (obj, f.name)
        if t == 'roombyte':
            return ['    j["roomOverride"] = %s.roomOverride;' % obj,
                    '    j["roomBakeStatus"] = %s.roomBakeStatus;' % obj]
        if t == 'optstr':
            return ['    j["%s"] = %s;' % (f.name, src)]
        return ['    j["%s"] = toJsonValue(%s);' % (f.name, src)]

    def json_header(self):
        return '\n'.join([
            '// Generated by gen_protocol.py; the JSON view of every message record, for tests.',
            '#pragma once', '', '#include "net/wire.h"', '', '#include <nlohmann/json.hpp>', '',
            '#include <cstdint>', '#include <string>', '',
            'namespace daw::wire::json_view {', '',
            '// Decodes an app-to-engine payload and gives its fields; false when the decoder refuses it.',
            'bool decodeToJson(std::uint8_t type, const std::uint8_t* payload, std::size_t length, nlohmann::json& out);',
            '// Builds a frame from fields: engine-to-app through the real encoder, app-to-engine through',
            '// its payload writer. False with a reason for unknown fields or types.',
            'bool encodeFromJson(std::uint8_t type, const nlohmann::json& fields, Bytes& frame, std::string& error);',
            '// The field names of a message as the table has them (nested records not expanded).',
            'std::vector<std::string> fieldNames(std::uint8_t type);',
            '// The fields of a default-constructed record of the message, nested records as objects.',
            'nlohmann::json defaultFields(std::uint8_t type);',
            '', '}  // namespace daw::wire::json_view', ''])

    def json_cpp(self):
        o = ['// Generated by gen_protocol.py; the JSON view of every message record, for tests.',
             '#include "messages_json.h"', '', '#include "net/messages.h"', '',
             'namespace daw::wire::json_view {', 'namespace {', '',
             'using nlohmann::json;', '',
             'std::string hex(const Bytes& b) {',
             '    static const char* digits = "0123456789abcdef";',
             '    std::string s;',
             '    for (auto c : b) { s += digits[c >> 4]; s += digits[c & 15]; }',
             '    return s;',
             '}',
             'Bytes unhex(const std::string& s) {',
             '    Bytes b;',
             '    for (std::size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));',
             '    return b;',
             '}',
             'template <typename T> json toJsonValue(const T& v) { return json(v); }',
             'json toJsonValue(const Bytes& v) { return hex(v); }',
             'json toJsonValue(float v) { return static_cast<double>(v); }',
             'json toJsonValue(const std::vector<bool>& v) { json a = json::array(); for (bool b : v) a.push_back(b); return a; }',
             'json toJsonValue(const std::array<double, 8>& v) { json a = json::array(); for (double d : v) a.push_back(d); return a; }',
             'json toJsonValue(const std::vector<float>& v) { json a = json::array(); for (float d : v) a.push_back(static_cast<double>(d)); return a; }',
             ]
        # forward declarations of record converters
        for r in self.record_order:
            o.append('json toJsonValue(const %s& v);' % r.name)
            o.append('void fromJsonValue(const json& j, %s& v, std::string& err);' % r.name)
        o += ['template <typename T> json toJsonValue(const std::vector<T>& v) { json a = json::array(); for (const auto& e : v) a.push_back(toJsonValue(e)); return a; }',
              'template <typename T> void fromJsonValue(const json& j, T& v, std::string& err) {',
              '    if constexpr (std::is_same_v<T, bool>) { if (!j.is_boolean()) err = "not a bool"; else v = j.get<bool>(); }',
              '    else if constexpr (std::is_floating_point_v<T>) { if (!j.is_number()) err = "not a number"; else v = static_cast<T>(j.get<double>()); }',
              '    else if constexpr (std::is_integral_v<T>) { if (!j.is_number_integer()) err = "not an integer"; else v = j.get<T>(); }',
              '    else if constexpr (std::is_same_v<T, std::string>) { if (!j.is_string()) err = "not a string"; else v = j.get<std::string>(); }',
              '    else if constexpr (std::is_same_v<T, Bytes>) { if (!j.is_string()) err = "not a hex string"; else v = unhex(j.get<std::string>()); }',
              '    else if constexpr (std::is_same_v<T, std::array<double, 8>>) { if (!j.is_array() || j.size() != 8) err = "not 8 numbers"; else for (std::size_t i = 0; i < 8; ++i) fromJsonValue(j[i], v[i], err); }',
              '    else if constexpr (std::is_same_v<T, std::vector<bool>>) { if (!j.is_array()) err = "not an array"; else { v.clear(); for (const auto& e : j) v.push_back(e.get<bool>()); } }',
              '    else { if (!j.is_array()) { err = "not an array"; return; } v.clear(); v.resize(j.size()); for (std::size_t i = 0; i < j.size(); ++i) fromJsonValue(j[i], v[i], err); }',
              '}', '']
        def to_fn(name, fields):
            lines = ['[[maybe_unused]] json toJsonValue(const %s& in) {' % name, '    json j = json::object();']
            for f in fields:
                lines += self.json_field_to(f, 'in')
            lines += ['    return j;', '}']
            return lines

        def from_fn(name, fields):
            lines = ['void fromJsonValue(const json& j, %s& out, std::string& err) {' % name,
                     '    if (!j.is_object()) { err = "not an object"; return; }',
                     '    for (const auto& [key, value] : j.items()) {']
            first = True
            for f in fields:
                if f.type == 'roombyte':
                    lines.append('        %sif (key == "roomOverride") fromJsonValue(value, out.roomOverride, err);' % ('' if first else 'else '))
                    first = False
                    lines.append('        else if (key == "roomBakeStatus") fromJsonValue(value, out.roomBakeStatus, err);')
                    continue
                lines.append('        %sif (key == "%s") fromJsonValue(value, out.%s, err);' % ('' if first else 'else ', f.name, f.name))
                first = False
            if fields:
                lines.append('        else err = "unknown field " + key;')
            else:
                lines.append('        err = "unknown field " + key;')
            lines += ['        if (!err.empty()) { err = key + ": " + err; return; }', '    }', '}']
            return lines

        for r in self.record_order:
            o += to_fn(r.name, r.fields)
            o += from_fn(r.name, r.fields)
        done = set(r.name for r in self.record_order)
        for m in self.messages:
            if m.own_struct and m.rec not in done:
                done.add(m.rec)
                o += to_fn(m.rec, m.fields)
                o += from_fn(m.rec, m.fields)
        o += ['', '}  // namespace', '']
        # decodeToJson
        o.append('bool decodeToJson(std::uint8_t type, const std::uint8_t* payload, std::size_t length, json& out) {')
        o.append('    switch (inboundPayloadRule(type)) {')
        o.append('        case InboundPayload::NoHandler: return false;')
        o.append('        case InboundPayload::NotRead: out = json::object(); return true;')
        o.append('        case InboundPayload::MustBeEmpty: out = json::object(); return decodeEmpty(payload, length);')
        o.append('        case InboundPayload::Decoded: break;')
        o.append('    }')
        o.append('    switch (type) {')
        for m in self.messages:
            if m.kind in ('c2s', 'both'):
                o.append('        case %d: { %s rec; if (!decode%s(payload, length, rec)) return false; out = toJsonValue(rec); return true; }'
                         % (m.id, m.full, m.name))
        o.append('        default: return false;')
        o.append('    }')
        o.append('}')
        o.append('')
        o.append('bool encodeFromJson(std::uint8_t type, const json& fields, Bytes& frame, std::string& error) {')
        o.append('    error.clear();')
        o.append('    const InboundPayload rule = inboundPayloadRule(type);')
        o.append('    if (messageDirection(type) == Direction::AppToEngine && rule != InboundPayload::Decoded) {')
        o.append('        if (!fields.empty()) { error = "message has no fields"; return false; }')
        o.append('        frame = buildFrame(type, nullptr, 0);')
        o.append('        return true;')
        o.append('    }')
        o.append('    switch (type) {')
        for m in self.messages:
            o.append('        case %d: {' % m.id)
            o.append('            %s rec;' % m.full)
            o.append('            fromJsonValue(fields, rec, error);')
            o.append('            if (!error.empty()) return false;')
            if m.kind == 'both':
                o.append('            frame = encodeProtocolVersion(rec.version);')
            elif m.kind == 'c2s':
                o.append('            frame = write%sPayload(%d, rec);' % (m.name, m.id))
            elif m.opts.get('encode') == 'custom':
                o.append('            frame = encode%s(rec);' % m.name)
            else:
                o.append('            frame = encode%s(rec);' % m.name)
            o.append('            return true;')
            o.append('        }')
        o.append('        default: error = "no such message"; return false;')
        o.append('    }')
        o.append('}')
        o.append('')
        o.append('json defaultFields(std::uint8_t type) {')
        o.append('    switch (type) {')
        for m in self.messages:
            o.append('        case %d: return toJsonValue(%s{});' % (m.id, m.full))
        o.append('        default: return json::object();')
        o.append('    }')
        o.append('}')
        o.append('')
        o.append('std::vector<std::string> fieldNames(std::uint8_t type) {')
        o.append('    switch (type) {')
        for m in self.messages:
            names = []
            for f in m.fields:
                names += ['roomOverride', 'roomBakeStatus'] if f.type == 'roombyte' else [f.name]
            o.append('        case %d: return {%s};' % (m.id, ', '.join('"%s"' % n for n in names)))
        o.append('        default: return {};')
        o.append('    }')
        o.append('}')
        o += ['', '}  // namespace daw::wire::json_view', '']
        return '\n'.join(o)


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path) and open(path, encoding='utf-8').read() == text:
        return
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main():
    table, types_h, out_dir = sys.argv[1:4]
    g = Gen(parse(table), load_ids(types_h))
    if '--json' in sys.argv:
        write_if_changed(os.path.join(out_dir, 'messages_json.h'), g.json_header())
        write_if_changed(os.path.join(out_dir, 'messages_json.cpp'), g.json_cpp())
        return
    write_if_changed(os.path.join(out_dir, 'net', 'messages.h'), g.header())
    write_if_changed(os.path.join(out_dir, 'messages_decode.cpp'), g.decode_cpp())
    write_if_changed(os.path.join(out_dir, 'messages_encode.cpp'), g.encode_cpp())


if __name__ == '__main__':
    main()
