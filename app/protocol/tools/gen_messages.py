#!/usr/bin/env python3
"""Generates the engine message registry and message classes from messages.table.

usage: gen_messages.py <messages.table> <output dir> <number of message source files>
Writes message_type.h/.cpp, messages.h, message_tables.cpp and messages_<k>.cpp.
Only files whose content changed are rewritten, so the build does not recompile
what did not change.
"""
import os
import re
import sys

SCALARS = {
    # wire type: (C++ type, size, writer, reader, map reader, to-map cast)
    'u8': ('uint8_t', 1, 'u8', 'u8', 'Int', ''),
    'u16': ('uint16_t', 2, 'u16', 'u16', 'Int', ''),
    'u32': ('uint32_t', 4, 'u32', 'u32', 'Int', ''),
    'i32': ('int32_t', 4, 'i32', 'i32', 'Int', ''),
    'u64': ('uint64_t', 8, 'u64', 'u64', 'Int', 'static_cast<int64_t>'),
    'f32': ('double', 4, 'f32', 'f32', 'Double', ''),
    'f64': ('double', 8, 'f64', 'f64', 'Double', ''),
    'bool': ('bool', 1, 'boolean', 'boolean', 'Bool', ''),
    'str': ('std::string', 2, 'str', 'str', 'Str', ''),
    'blob': ('Bytes', 4, 'blob', 'blob', 'Blob', ''),
    # UTF-8 text carried as a blob (u32 count), a string in the map form
    'textblob': ('std::string', 4, 'textBlob', 'textBlob', 'Str', ''),
}
# Lists of these are read as one raw array after the count.
RAW_ARRAYS = {'f32': ('std::vector<float>', 'f32List', 'float'),
              'u32': ('std::vector<uint32_t>', 'u32List', 'uint32_t'),
              'bool': ('std::vector<bool>', 'boolList', 'bool')}


class Field:
    def __init__(self, name, type_, default, optional):
        self.name, self.default, self.optional = name, default, optional
        self.nullable = False
        self.c_min = self.c_max = self.c_len = self.c_in = None
        m = re.fullmatch(r'(\w+)(?:\[(\d*)\])?', type_)
        if not m:
            raise SystemExit(f'bad type {type_}')
        self.elem = m.group(1)
        self.is_list = m.group(2) is not None
        self.max = int(m.group(2)) if m.group(2) else None


class Struct:
    def __init__(self, kind, name, id_=None, reg_name=None, flags=()):
        self.kind, self.name, self.id, self.reg_name = kind, name, id_, reg_name
        self.fields, self.size, self.empty, self.pending = [], None, False, False
        self.custom = self.custom_from_map = self.check = self.lenient = False
        for f in flags:
            if f.startswith('class='):
                self.name = f[6:]
            elif f.startswith('size='):
                self.size = int(f[5:])
            elif f == 'empty':
                self.empty = True
            elif f == 'pending':
                self.pending = True
            elif f == 'custom':  # payload read and written by hand (messages_custom.cpp)
                self.custom = True
            elif f == 'customFromMap':  # map reader written by hand
                self.custom_from_map = True
            elif f == 'check':  # decode also runs a hand-written check of the whole value
                self.check = True
            elif f == 'lenient':  # bytes after the last field are ignored
                self.lenient = True
            else:
                raise SystemExit(f'unknown flag {f} on {name}')

    @property
    def direction(self):
        n = self.reg_name or ''
        return 'c2s' if n.startswith('C2S_') else 's2c' if n.startswith('S2C_') else 'both'


def parse(path):
    records, messages, cur = {}, [], None
    for lineno, raw in enumerate(open(path, encoding='utf-8'), 1):
        line = raw.split('#', 1)[0].rstrip()
        if not line:
            continue
        if not raw[0].isspace():
            parts = line.split()
            if parts[0] == 'record':
                cur = Struct('record', parts[1], flags=parts[2:])
                records[cur.name] = cur
            elif parts[0] == 'message':
                cur = Struct('message', parts[2], int(parts[1]), parts[2], parts[3:])
                messages.append(cur)
            else:
                raise SystemExit(f'{path}:{lineno}: expected record or message')
            continue
        toks = line.split()
        if len(toks) < 2 or cur is None:
            raise SystemExit(f'{path}:{lineno}: bad field line')
        f = Field(toks[0], toks[1], None, False)
        i = 2
        while i < len(toks):
            tok = toks[i]
            if tok == '=':
                f.default = toks[i + 1]
                i += 1
            elif tok == 'optional':
                f.optional = True
            elif tok == 'nullable':
                f.nullable = True
            elif re.fullmatch(r'(min|max|len)=-?\d+', tok):
                setattr(f, 'c_' + tok.split('=')[0], int(tok.split('=')[1]))
            elif tok.startswith('in='):
                f.c_in = tok[3:].split('|')
            else:
                raise SystemExit(f'{path}:{lineno}: unknown token {tok}')
            i += 1
        if f.nullable and not f.optional:
            raise SystemExit(f'{path}:{lineno}: nullable fields must be optional')
        cur.fields.append(f)
    return records, messages


def min_size(struct, records):
    if struct.custom and struct.kind == 'record' and struct.size is not None:
        return struct.size, False  # hand-written layout: trust the stated size
    total, fixed = 0, True
    for f in struct.fields:
        if f.optional:
            continue
        if f.is_list:
            total += 4
            fixed = False
        elif f.elem in SCALARS:
            total += SCALARS[f.elem][1]
            fixed = fixed and f.elem not in ('str', 'blob', 'textblob')
        else:
            s, fx = min_size(records[f.elem], records)
            total += s
            fixed = fixed and fx
    return total, fixed


def elem_size(f, records):
    return SCALARS[f.elem][1] if f.elem in SCALARS else min_size(records[f.elem], records)[0]


def check(records, messages):
    ids = [m.id for m in messages]
    names = [m.reg_name for m in messages]
    assert len(messages) == 244, len(messages)
    assert len(set(ids)) == 244 and len(set(names)) == 244
    assert all(0 <= i <= 255 for i in ids)
    for s in list(records.values()) + messages:
        for f in s.fields:
            if f.elem not in SCALARS and f.elem not in records:
                raise SystemExit(f'{s.name}.{f.name}: unknown type {f.elem}')
        if s.size is not None:
            size, fixed = min_size(s, records)
            if size != s.size or (s.kind == 'message' and not fixed):
                raise SystemExit(f'{s.name}: fields give {size} bytes, table says {s.size}')
        if s.kind == 'message' and s.empty and s.fields:
            raise SystemExit(f'{s.name}: empty message with fields')
        if s.kind == 'message' and not s.empty and not s.pending and not s.fields:
            raise SystemExit(f'{s.name}: mark it empty or pending')


# ---- C++ snippets ----

def cpp_type(f):
    if f.nullable:
        return f'std::optional<{SCALARS[f.elem][0]}>'
    if not f.is_list:
        return SCALARS[f.elem][0] if f.elem in SCALARS else f.elem
    if f.elem in RAW_ARRAYS:
        return RAW_ARRAYS[f.elem][0]
    inner = SCALARS[f.elem][0] if f.elem in SCALARS else f.elem
    return f'std::vector<{inner}>'


def cpp_literal(f):
    d = f.default
    if d is None or f.is_list or f.nullable or f.elem == 'blob':
        return None
    if f.elem == 'bool':
        return d
    if f.elem in ('str', 'textblob'):
        return d if d.startswith('"') else f'"{d}"'
    if f.elem in ('f32', 'f64'):
        return d if ('.' in d or 'e' in d) else d + '.0'
    if f.elem in ('u8', 'u16', 'u32', 'u64'):
        return d + 'u'
    return d


def member_decl(f):
    if f.nullable:
        return f'  {cpp_type(f)} {f.name};'
    lit = cpp_literal(f)
    if lit is not None:
        return f'  {cpp_type(f)} {f.name} = {lit};'
    if not f.is_list and f.elem in SCALARS and f.elem not in ('str', 'blob', 'textblob'):
        return f'  {cpp_type(f)} {f.name} = {{}};'
    return f'  {cpp_type(f)} {f.name};'


def write_lines(f, records, obj):
    x = f'{obj}{f.name}'
    if f.nullable:
        inner = Field(f.name, f.elem, None, False)
        return [f'if ({x}) {{'] + indent(write_lines(inner, records, '*' + obj)) + ['}']
    if not f.is_list:
        if f.elem in SCALARS:
            if f.elem in ('str', 'textblob'):
                return [f'w.{SCALARS[f.elem][2]}({x}, "{f.name}");']
            return [f'w.{SCALARS[f.elem][2]}({x});']
        return [f'{x}.write(w);']
    out = [f'w.u32(static_cast<uint32_t>({x}.size()));']
    if f.elem in SCALARS:
        if f.elem == 'str':
            out.append(f'for (const auto& e : {x}) w.str(e, "{f.name}");')
        else:
            out.append(f'for (auto e : {x}) w.{SCALARS[f.elem][2]}(e);')
    else:
        out.append(f'for (const auto& e : {x}) e.write(w);')
    return out


def read_lines(f, records, obj):
    x = f'{obj}{f.name}'
    if not f.is_list:
        if f.elem in SCALARS:
            line = f'{x} = r.{SCALARS[f.elem][3]}();'
        else:
            line = f'{x} = {f.elem}::read(r);'
        if f.optional:
            return [f'if (r.remaining() > 0) {line}']
        return [line]
    mx = f', {f.max}u' if f.max is not None else ''
    if f.elem in RAW_ARRAYS:
        return [f'{x} = r.{RAW_ARRAYS[f.elem][1]}(r.count({elem_size(f, records)}{mx}));']
    reader = f'r.{SCALARS[f.elem][3]}()' if f.elem in SCALARS else f'{f.elem}::read(r)'
    return ['{',
            f'  const uint32_t n = r.count({elem_size(f, records)}{mx});',
            f'  {x}.reserve(n);',
            f'  for (uint32_t i = 0; i < n && !r.failed(); ++i) {x}.push_back({reader});',
            '}']


def tomap_expr(f):
    x = f.name
    if f.nullable:
        x = f'*{f.name}'
    if not f.is_list:
        if f.elem in SCALARS:
            cast = SCALARS[f.elem][5]
            return f'Value({cast}({x}))' if cast else f'Value({x})'
        return f'Value({x}.toMap())'
    if f.elem in ('f32', 'u32', 'bool', 'str'):
        return f'toListValue({x})'
    if f.elem in SCALARS:
        cast = SCALARS[f.elem][5]
        inner = f'{cast}(e)' if cast else 'e'
        return f'[&] {{ ValueList l; l.reserve({x}.size()); for (auto e : {x}) l.emplace_back({inner}); return Value(std::move(l)); }}()'
    return f'[&] {{ ValueList l; l.reserve({x}.size()); for (const auto& e : {x}) l.emplace_back(e.toMap()); return Value(std::move(l)); }}()'


def convert_elem(f, v):
    """Expression converting Value `v` to one element of a list field."""
    if f.elem in SCALARS:
        ctype, kind = SCALARS[f.elem][0], SCALARS[f.elem][4]
        if f.elem == 'f32':
            return f'static_cast<float>(toDouble({v}))'
        conv = {'Int': 'toInt', 'Double': 'toDouble', 'Bool': 'toBool', 'Str': 'toStr', 'Blob': 'toBlob'}[kind]
        if kind == 'Int':
            return f'static_cast<{ctype}>({conv}({v}))'
        return f'{conv}({v})'
    return f'{f.elem}::fromMap(mMap({v}))'


def frommap_lines(f, obj):
    x = f'{obj}{f.name}'
    key = f'"{f.name}"'
    if f.nullable or (f.elem == 'blob' and f.default is not None):
        return [f'if (const Value* e = mOpt(m, {key})) {x} = {convert_elem(f, "*e")};']
    if f.is_list:
        has_def = 'true' if f.default is not None else 'false'
        return [f'if (const ValueList* l = mList(m, {key}, {has_def})) {{',
                f'  {x}.reserve(l->size());',
                f'  for (const Value& e : *l) {x}.push_back({convert_elem(f, "e")});',
                '}']
    if f.elem not in SCALARS:
        return [f'{x} = {f.elem}::fromMap(mMap(mReq(m, {key})));']
    ctype, _, _, _, kind, _ = SCALARS[f.elem]
    args = f'm, {key}'
    if f.default is not None:
        d = f.default
        if kind == 'Int':
            d = f'INT64_C({d})'
        elif kind == 'Str' and not d.startswith('"'):
            d = f'"{d}"'
        elif kind == 'Double' and '.' not in d and 'e' not in d:
            d += '.0'
        args += f', {d}'
    call = f'm{kind}({args})'
    if kind == 'Int':
        call = f'static_cast<{ctype}>({call})'
    return [f'{x} = {call};']


def hash_line(f):
    if f.nullable:
        return f'hashMix(h, static_cast<size_t>({f.name}.has_value())); if ({f.name}) {hash_line(Field("(*" + f.name + ")", f.elem, None, False))}'
    if not f.is_list:
        if f.elem in SCALARS:
            if f.elem in ('f32', 'f64'):
                return f'hashMix(h, {f.name});'
            if f.elem in ('str', 'blob', 'textblob'):
                return f'hashMix(h, {f.name});'
            return f'hashMix(h, static_cast<size_t>({f.name}));'
        return f'hashMix(h, {f.name}.hash());'
    if f.elem in ('f32', 'u32', 'bool', 'str'):
        return f'hashMix(h, {f.name});'
    if f.elem in SCALARS:
        return f'for (auto e : {f.name}) hashMix(h, static_cast<size_t>(e));'
    return f'for (const auto& e : {f.name}) hashMix(h, e.hash());'


def constraint_conds(s):
    conds = []
    for f in s.fields:
        if f.nullable or f.is_list:
            continue
        x = f'v->{f.name}' if s.kind == 'message' else f'v.{f.name}'
        if f.elem in ('str', 'textblob'):
            size = f'utf16Length({x})'
        elif f.elem == 'blob':
            size = f'{x}.size()'
        else:
            size = x
        if f.c_min is not None:
            conds.append(f'{size} >= {f.c_min}u' if f.c_min >= 0 else f'{size} >= {f.c_min}')
        if f.c_max is not None:
            conds.append(f'{size} <= {f.c_max}u' if f.c_max >= 0 else f'{size} <= {f.c_max}')
        if f.c_len is not None:
            conds.append(f'{size} == {f.c_len}u')
        if f.c_in is not None:
            conds.append('(' + ' || '.join(f'{x} == "{c}"' for c in f.c_in) + ')')
    return conds


def indent(lines, n=2):
    return [(' ' * n + l) if l else l for l in lines]


def gen_struct_decl(s):
    base = 'ProtocolMessage' if s.kind == 'message' else 'ProtocolValue'
    out = [f'struct {s.name} final : {base} {{']
    out += [member_decl(f) for f in s.fields]
    if s.fields:
        out.append('')
    out.append(f'  const char* typeName() const override {{ return "{s.name}"; }}')
    out.append('  FieldMap toMap() const override;')
    out.append('  bool equals(const ProtocolValue& other) const override;')
    out.append('  size_t hash() const override;')
    if s.kind == 'message':
        out.append(f'  static constexpr MessageType kType = MessageType::{s.reg_name};')
        out.append('  MessageType type() const override { return kType; }')
        out.append('  void writePayload(WireWriter& w) const override;')
        out.append(f'  // The message, or null unless the payload is consumed exactly.')
        out.append(f'  static std::shared_ptr<const {s.name}> decode(ByteView payload);')
        out.append(f'  static std::shared_ptr<const {s.name}> fromMap(const FieldMap& m);')
        if s.empty:
            out.append(f'  static const std::shared_ptr<const {s.name}>& instance();')
    else:
        out.append('  void write(WireWriter& w) const;')
        out.append(f'  static {s.name} read(WireReader& r);')
        out.append(f'  static {s.name} fromMap(const FieldMap& m);')
    out.append(f'  friend bool operator==(const {s.name}& a, const {s.name}& b);')
    out.append('};')
    if s.check:
        out.append(f'// Rules of the whole value that decode checks beyond the field limits.')
        out.append(f'bool checkPayload(const {s.name}& m);')
    return out


def gen_struct_impl(s, records):
    n = s.name
    out = []
    # equality and hash
    cmp = ' && '.join(f'a.{f.name} == b.{f.name}' for f in s.fields) or 'true'
    unused = '' if s.fields else '(void)a; (void)b; '
    out.append(f'bool operator==(const {n}& a, const {n}& b) {{ {unused}return {cmp}; }}')
    out.append(f'bool {n}::equals(const ProtocolValue& other) const {{')
    out.append(f'  const auto* o = dynamic_cast<const {n}*>(&other);')
    out.append('  return o && *this == *o;')
    out.append('}')
    out.append(f'size_t {n}::hash() const {{')
    out.append(f'  size_t h = std::hash<std::string_view>{{}}("{n}");')
    out += indent([hash_line(f) for f in s.fields])
    out.append('  return h;')
    out.append('}')
    # map form
    out.append(f'FieldMap {n}::toMap() const {{')
    out.append('  FieldMap m;')
    if s.fields:
        out.append(f'  m.reserve({len(s.fields)});')
    for f in s.fields:
        line = f'm.append("{f.name}", {tomap_expr(f)});'
        out.append(f'  if ({f.name}) {line}' if f.nullable else f'  {line}')
    out.append('  return m;')
    out.append('}')
    if s.kind == 'record' and s.custom:
        out.append(f'{n} {n}::fromMap(const FieldMap& m) {{')
        out.append(f'  {n} v;')
        for f in s.fields:
            out += indent(frommap_lines(f, 'v.'))
        out.append('  return v;')
        out.append('}')
        return out
    if s.kind == 'record':
        out.append(f'void {n}::write(WireWriter& w) const {{')
        for f in s.fields:
            out += indent(write_lines(f, records, ''))
        out.append('}')
        out.append(f'{n} {n}::read(WireReader& r) {{')
        out.append(f'  {n} v;')
        for f in s.fields:
            out += indent(read_lines(f, records, 'v.'))
        out.append('  return v;')
        out.append('}')
        out.append(f'{n} {n}::fromMap(const FieldMap& m) {{')
        out.append(f'  {n} v;')
        for f in s.fields:
            out += indent(frommap_lines(f, 'v.'))
        out.append('  return v;')
        out.append('}')
        return out
    # message
    if s.custom:
        return out
    out.append(f'void {n}::writePayload(WireWriter& w) const {{')
    if not s.fields:
        out.append('  (void)w;')
    for f in s.fields:
        out += indent(write_lines(f, records, ''))
    out.append('}')
    if s.empty:
        out.append(f'const std::shared_ptr<const {n}>& {n}::instance() {{')
        out.append(f'  static const std::shared_ptr<const {n}> one = std::make_shared<const {n}>();')
        out.append('  return one;')
        out.append('}')
        out.append(f'std::shared_ptr<const {n}> {n}::decode(ByteView payload) {{')
        out.append('  return payload.empty() ? instance() : nullptr;')
        out.append('}')
        out.append(f'std::shared_ptr<const {n}> {n}::fromMap(const FieldMap&) {{ return instance(); }}')
        return out
    out.append(f'std::shared_ptr<const {n}> {n}::decode(ByteView payload) {{')
    out.append('  WireReader r(payload);')
    out.append(f'  auto v = std::make_shared<{n}>();')
    for f in s.fields:
        out += indent(read_lines(f, records, 'v->'))
    done = 'r.failed()' if s.lenient else '!r.finished()'
    out.append(f'  if ({done}) return nullptr;')
    conds = constraint_conds(s)
    if conds:
        out.append('  if (!(' + ' &&\n        '.join(conds) + ')) return nullptr;')
    if s.check:
        out.append('  if (!checkPayload(*v)) return nullptr;')
    out.append('  return v;')
    out.append('}')
    if s.custom_from_map:
        return out
    out.append(f'std::shared_ptr<const {n}> {n}::fromMap(const FieldMap& m) {{')
    out.append(f'  auto v = std::make_shared<{n}>();')
    for f in s.fields:
        out += indent(frommap_lines(f, 'v->'))
    out.append('  return v;')
    out.append('}')
    return out


HEADER_NOTE = '// Generated by app/protocol/tools/gen_messages.py from app/protocol/messages.table. Do not edit.\n'


def gen_message_type_h(messages):
    ms = sorted(messages, key=lambda m: m.id)
    members = '\n'.join(f'  {m.reg_name} = {m.id},' for m in ms)
    return HEADER_NOTE + f'''#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::protocol {{

enum class MessageDirection : uint8_t {{ c2s, s2c, both }};

// The 244 engine message types; the value of each member is its id on the wire.
enum class MessageType : uint8_t {{
{members}
}};

inline constexpr size_t kMessageTypeCount = {len(ms)};
inline constexpr uint32_t kProtocolVersion = 22;

constexpr uint8_t messageTypeId(MessageType t) {{ return static_cast<uint8_t>(t); }}
// The registry name ("C2S_SetTrackGain"; "ProtocolVersion" for the handshake).
std::string_view messageTypeName(MessageType t);
MessageDirection messageTypeDirection(MessageType t);
std::optional<MessageType> messageTypeFromId(uint32_t id);
std::optional<MessageType> messageTypeFromName(std::string_view name);
// All members in id order.
std::span<const MessageType> allMessageTypes();
// "MessageType.<name>" and "MessageDirection.<name>".
std::string toString(MessageType t);
std::string toString(MessageDirection d);

}}  // namespace qm::protocol
'''


def gen_message_type_cpp(messages):
    ms = sorted(messages, key=lambda m: m.id)
    rows = []
    by_id = {m.id: m for m in ms}
    for i in range(256):
        m = by_id.get(i)
        if m:
            rows.append(f'    {{"{m.reg_name}", MessageDirection::{m.direction}, true}},')
        else:
            rows.append('    {"", MessageDirection::both, false},')
    all_members = '\n'.join(f'    MessageType::{m.reg_name},' for m in ms)
    rows_s = '\n'.join(rows)
    return HEADER_NOTE + f'''#include "protocol/message_type.h"

#include <unordered_map>

namespace qm::protocol {{

namespace {{
struct Entry {{
  const char* name;
  MessageDirection direction;
  bool assigned;
}};
constexpr Entry kEntries[256] = {{
{rows_s}
}};
constexpr MessageType kAll[] = {{
{all_members}
}};
}}  // namespace

std::string_view messageTypeName(MessageType t) {{ return kEntries[messageTypeId(t)].name; }}
MessageDirection messageTypeDirection(MessageType t) {{ return kEntries[messageTypeId(t)].direction; }}

std::optional<MessageType> messageTypeFromId(uint32_t id) {{
  if (id > 255 || !kEntries[id].assigned) return std::nullopt;
  return static_cast<MessageType>(id);
}}

std::optional<MessageType> messageTypeFromName(std::string_view name) {{
  static const auto* byName = [] {{
    auto* m = new std::unordered_map<std::string_view, MessageType>();
    for (MessageType t : kAll) m->emplace(messageTypeName(t), t);
    return m;
  }}();
  auto it = byName->find(name);
  if (it == byName->end()) return std::nullopt;
  return it->second;
}}

std::span<const MessageType> allMessageTypes() {{ return kAll; }}

std::string toString(MessageType t) {{ return "MessageType." + std::string(messageTypeName(t)); }}

std::string toString(MessageDirection d) {{
  switch (d) {{
    case MessageDirection::c2s: return "MessageDirection.c2s";
    case MessageDirection::s2c: return "MessageDirection.s2c";
    case MessageDirection::both: return "MessageDirection.both";
  }}
  return "MessageDirection.?";
}}

}}  // namespace qm::protocol
'''


def ordered_records(records):
    """Records in an order where each comes after the records it contains."""
    done, out = set(), []

    def visit(r):
        if r.name in done:
            return
        for f in r.fields:
            if f.elem in records:
                visit(records[f.elem])
        done.add(r.name)
        out.append(r)
    for r in records.values():
        visit(r)
    return out


def gen_messages_h(records, messages):
    out = [HEADER_NOTE + '''#pragma once
// Every engine message this app speaks, and the records nested in their payloads.
// Fields carry their wire types (u64 as uint64_t; f32 scalars are kept as double and
// rounded when written, f32 lists as float).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/base.h"

namespace qm::protocol {
''']
    for r in ordered_records(records):
        out += gen_struct_decl(r)
        out.append('')
    for m in sorted(messages, key=lambda m: m.id):
        if m.pending:
            continue
        out += gen_struct_decl(m)
        out.append('')
    out.append('}  // namespace qm::protocol')
    return '\n'.join(out) + '\n'


def gen_impl_files(records, messages, nfiles):
    items = ordered_records(records) + [m for m in sorted(messages, key=lambda m: m.id) if not m.pending]
    chunks = [items[k::nfiles] for k in range(nfiles)]
    files = []
    for chunk in chunks:
        out = [HEADER_NOTE + '''#include <functional>
#include <string_view>

#include "protocol/map_util.h"
#include "protocol/messages.h"

namespace qm::protocol {
''']
        for s in chunk:
            out += gen_struct_impl(s, records)
            out.append('')
        out.append('}  // namespace qm::protocol')
        files.append('\n'.join(out) + '\n')
    return files


def gen_tables_cpp(messages):
    built = [m for m in sorted(messages, key=lambda m: m.id) if not m.pending]
    dec = '\n'.join(f'  t[{m.id}] = [](ByteView p) -> MessagePtr {{ return {m.name}::decode(p); }};' for m in built)
    fac = '\n'.join(f'      {{"{m.reg_name}", [](const FieldMap& f) -> MessagePtr {{ return {m.name}::fromMap(f); }}}},'
                    for m in built)
    return HEADER_NOTE + f'''#include "protocol/codec.h"

#include <array>
#include <unordered_map>

#include "protocol/messages.h"

namespace qm::protocol {{

MessageDecoder messageDecoder(uint8_t id) {{
  static const std::array<MessageDecoder, 256> table = [] {{
    std::array<MessageDecoder, 256> t{{}};
{dec}
    return t;
  }}();
  return table[id];
}}

MessageMapReader messageFactory(std::string_view name) {{
  static const std::unordered_map<std::string_view, MessageMapReader> table = {{
{fac}
  }};
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}}

}}  // namespace qm::protocol
'''


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main():
    table, outdir, nfiles = sys.argv[1], sys.argv[2], int(sys.argv[3])
    records, messages = parse(table)
    check(records, messages)
    os.makedirs(outdir, exist_ok=True)
    write_if_changed(os.path.join(outdir, 'message_type.h'), gen_message_type_h(messages))
    write_if_changed(os.path.join(outdir, 'message_type.cpp'), gen_message_type_cpp(messages))
    write_if_changed(os.path.join(outdir, 'messages.h'), gen_messages_h(records, messages))
    write_if_changed(os.path.join(outdir, 'message_tables.cpp'), gen_tables_cpp(messages))
    for k, text in enumerate(gen_impl_files(records, messages, nfiles)):
        write_if_changed(os.path.join(outdir, f'messages_{k}.cpp'), text)


if __name__ == '__main__':
    main()
