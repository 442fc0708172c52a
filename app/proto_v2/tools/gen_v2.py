#!/usr/bin/env python3
"""Generates the server protocol's enumerations, registry and message classes from
messages_v2.table.

usage: gen_v2.py <messages_v2.table> <output dir>
Writes enums.h, messages.h, registry_rows.h, registry.cpp, records.cpp, parse.cpp and
messages_<family>.cpp for every family whose bodies the codec reads.
Only files whose content changed are rewritten, so the build does not recompile what
did not change.
"""
import os
import re
import sys

SCALARS = {
    # wire type: (C++ type, size, writer, reader, JSON reader)
    'u8': ('uint8_t', 1, 'u8', 'u8', 'unsignedFrom'),
    'i8': ('int8_t', 1, 'u8', 'i8', 'signedFrom'),
    'u16': ('uint16_t', 2, 'u16', 'u16', 'unsignedFrom'),
    'u32': ('uint32_t', 4, 'u32', 'u32', 'unsignedFrom'),
    'u64': ('uint64_t', 8, 'u64', 'u64', 'unsignedFrom'),
    'f32': ('double', 4, 'f32', 'f32', 'doubleFrom'),
    'f64': ('double', 8, 'f64', 'f64', 'doubleFrom'),
    'bool': ('bool', 1, 'boolean', 'boolean', 'boolFrom'),
}
KEYWORDS = set('''alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t
char16_t char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export extern false
float for friend goto if inline int long mutable namespace new noexcept not not_eq nullptr operator or
or_eq private protected public register reinterpret_cast requires return short signed sizeof static
static_assert static_cast struct switch template this thread_local throw true try typedef typeid typename
union unsigned using virtual void volatile wchar_t while xor xor_eq'''.split())
DIRS = {'c2s', 's2c', 'both'}
KINDS = {'req', 'rsp', 'evt', 'none'}
REPLAYS = {'none', 'drop', 'resend', 'state'}


def ident(name):
    return name + '_' if name in KEYWORDS else name


class Type:
    def __init__(self, text, enums, records):
        self.text = text
        m = re.fullmatch(r'list\((\d+)\):(.+)', text)
        if m:
            self.kind, self.max, self.item = 'list', int(m.group(1)), Type(m.group(2), enums, records)
            if self.item.kind in ('list', 'rest'):
                raise SystemExit(f'bad list item in {text}')
            return
        m = re.fullmatch(r'(str|blob)(?:\((\d+)\))?', text)
        if m:
            self.kind, self.max = m.group(1), int(m.group(2)) if m.group(2) else None
            return
        m = re.fullmatch(r'fixed\((\d+)\)', text)
        if m:
            self.kind, self.width = 'fixed', int(m.group(1))
            return
        m = re.fullmatch(r'enum:(\w+)', text)
        if m:
            if m.group(1) not in enums:
                raise SystemExit(f'unknown enumeration {text}')
            self.kind, self.name = 'enum', m.group(1)
            return
        if text in SCALARS:
            self.kind = text
            return
        if text == 'rest':
            self.kind = 'rest'
            return
        if text in records:
            self.kind, self.name = 'record', text
            return
        raise SystemExit(f'unknown type {text}')

    def maxc(self):
        return 'kUnbounded' if self.max is None else f'{self.max}'

    def ctype(self):
        k = self.kind
        if k in SCALARS:
            return SCALARS[k][0]
        if k == 'str':
            return 'ProtoStr'
        if k in ('blob', 'fixed', 'rest'):
            return 'Bytes'
        if k in ('enum', 'record'):
            return self.name
        return f'std::vector<{self.item.ctype()}>'

    def init(self, enums):
        if self.kind in SCALARS:
            return ' = 0' if self.kind != 'bool' else ' = false'
        if self.kind == 'enum':
            return f' = {self.name}::{ident(enums[self.name][0][1])}'
        if self.kind == 'fixed':
            return f' = Bytes({self.width})'  # a default object is writable as it stands
        return ''

    def fixed_size(self):
        k = self.kind
        if k in SCALARS:
            return SCALARS[k][1]
        if k == 'enum':
            return 1
        if k == 'fixed':
            return self.width
        return None

    def write(self, x):
        k = self.kind
        if k in SCALARS:
            cast = 'static_cast<uint8_t>' if k == 'i8' else ''
            return f'w.{SCALARS[k][2]}({cast}({x}))' if cast else f'w.{SCALARS[k][2]}({x})'
        if k == 'enum':
            return f'writeEnum(w, {x})'
        if k == 'str':
            return f'w.str({x}, {self.maxc()})'
        if k == 'blob':
            return f'w.blob({x}, {self.maxc()})'
        if k == 'fixed':
            return f'w.fixed({x}, {self.width})'
        if k == 'rest':
            return f'w.put({x})'
        if k == 'record':
            return f'{x}.write(w)'
        return (f'w.list({x}, {self.max}, [](Writer& w, const {self.item.ctype()}& it) {{ '
                f'{self.item.write("it")}; }})')

    def size(self, x):
        fs = self.fixed_size()
        if fs is not None:
            return str(fs)
        k = self.kind
        if k in ('str', 'blob'):
            return f'Writer::blobLen({x}.size())'
        if k == 'rest':
            return f'{x}.size()'
        if k == 'record':
            return f'{x}.bodyLength()'
        ifs = self.item.fixed_size()
        if ifs is not None:
            return f'(Writer::varintLen({x}.size()) + {x}.size() * {ifs})'
        return (f'Writer::lenList({x}, [](const {self.item.ctype()}& it) {{ return {self.item.size("it")}; }})')

    def read(self):
        k = self.kind
        if k in SCALARS:
            return f'r.{SCALARS[k][3]}()'
        if k == 'enum':
            return f'readEnum<{self.name}>(r)'
        if k == 'str':
            return f'r.str({self.maxc()})'
        if k == 'blob':
            return f'toBytes(r.blob({self.maxc()}))'
        if k == 'fixed':
            return f'toBytes(r.take({self.width}))'
        if k == 'rest':
            return 'toBytes(r.rest())'
        if k == 'record':
            return f'{self.name}::read(r)'
        return f'r.list({self.max}, [](Reader& r) {{ return {self.item.read()}; }})'

    def to_json(self, x):
        k = self.kind
        if k in SCALARS:
            return f'Json({x})'
        if k == 'enum':
            return f'Json(memberName({x}))'
        if k == 'str':
            return f'json_form::str({x})'
        if k in ('blob', 'fixed', 'rest'):
            return f'Json(json_form::hex({x}))'
        if k == 'record':
            return f'{x}.toJson()'
        return (f'json_form::listJson<{self.item.ctype()}>({x}, [](const {self.item.ctype()}& it) {{ '
                f'return {self.item.to_json("it")}; }})')

    def from_json(self, j):
        k = self.kind
        if k in SCALARS:
            return f'static_cast<{SCALARS[k][0]}>(json_form::{SCALARS[k][4]}({j}))'
        if k == 'enum':
            return f'json_form::enumFrom<{self.name}>({j})'
        if k == 'str':
            return f'json_form::strFrom({j})'
        if k in ('blob', 'fixed', 'rest'):
            return f'json_form::bytesFrom({j})'
        if k == 'record':
            return f'{self.name}::fromJson({j})'
        return (f'json_form::listFrom<{self.item.ctype()}>({j}, [](const Json& e) {{ '
                f'return {self.item.from_json("e")}; }})')


class Field:
    def __init__(self, name, type_, opt, comment):
        self.name, self.type, self.opt, self.comment = name, type_, opt, comment
        self.member = ident(name)

    def ctype(self):
        t = self.type.ctype()
        return f'std::optional<{t}>' if self.opt else t


class Struct:
    def __init__(self, is_record, cls, family=None, type_=None, name=None, dir_=None, kind=None,
                 priority=False, unsequenced=False, replay='none', registry_only=False):
        self.is_record, self.cls = is_record, cls
        self.family, self.type, self.name, self.dir, self.kind = family, type_, name, dir_, kind
        self.priority, self.unsequenced, self.replay = priority, unsequenced, replay
        self.registry_only = registry_only
        self.fields = []

    def optionals(self):
        return [f for f in self.fields if f.opt]


def parse(path):
    enums, records, families, messages = {}, {}, {}, []
    current = None
    for no, raw in enumerate(open(path, encoding='utf-8'), 1):
        line, _, comment = raw.rstrip('\n').partition('#')
        comment = comment.strip()
        if not line.strip():
            continue
        words = line.split()
        where = f'{path}:{no}'
        if not raw[0].isspace():
            current = None
            if words[0] == 'enum':
                members = []
                for part in line.split(None, 2)[2].split(','):
                    wire, member = part.split()
                    members.append((int(wire), member))
                enums[words[1]] = members
            elif words[0] == 'record':
                current = Struct(True, words[1])
                records[words[1]] = current
            elif words[0] == 'family':
                families[int(words[1])] = words[2]
            elif words[0] == 'message':
                fam, typ, cls, name, dir_, kind = words[1:7]
                if dir_ not in DIRS or kind not in KINDS:
                    raise SystemExit(f'{where}: bad dir or kind')
                s = Struct(False, cls, int(fam), int(typ), name, dir_, kind)
                for flag in words[7:]:
                    if flag == 'priority':
                        s.priority = True
                    elif flag == 'unsequenced':
                        s.unsequenced = True
                    elif flag == 'registry':
                        s.registry_only = True
                    elif flag.startswith('replay=') and flag[7:] in REPLAYS:
                        s.replay = flag[7:]
                    else:
                        raise SystemExit(f'{where}: unknown flag {flag}')
                messages.append(s)
                current = None if s.registry_only else s
            else:
                raise SystemExit(f'{where}: unknown line')
        else:
            if current is None:
                raise SystemExit(f'{where}: field outside a record or message')
            opt = len(words) == 3 and words[2] == 'opt'
            if len(words) != 2 and not opt:
                raise SystemExit(f'{where}: bad field')
            current.fields.append(Field(words[0], words[1], opt, comment))
    for s in list(records.values()) + messages:
        for f in s.fields:
            f.type = Type(f.type, enums, records)
        for i, f in enumerate(s.fields):
            if f.type.kind == 'rest' and i != len(s.fields) - 1:
                raise SystemExit(f'{s.cls}: rest must be the last field')
        if len(s.optionals()) > 16:
            raise SystemExit(f'{s.cls}: more than 16 optional fields')
        if not s.is_record and not s.registry_only and not s.fields:
            raise SystemExit(f'{s.cls}: no fields')
    messages.sort(key=lambda m: (m.family, m.type))
    for fam, name in families.items():
        types = [m.type for m in messages if m.family == fam]
        if types != list(range(1, len(types) + 1)):
            raise SystemExit(f'family {name}: types do not run from 1 without gaps')
        for m in messages:
            if m.family == fam and not m.name.startswith(name + '.'):
                raise SystemExit(f'{m.name}: not in family {name}')
    if len({m.name for m in messages}) != len(messages) or len({m.cls for m in messages}) != len(messages):
        raise SystemExit('duplicate message name or class')
    return enums, records, families, messages


def record_order(records):
    """Records in an order where each comes after the records it holds."""
    done, out = set(), []

    def visit(r):
        if r.cls in done:
            return
        for f in r.fields:
            t = f.type.item if f.type.kind == 'list' else f.type
            if t.kind == 'record':
                visit(records[t.name])
        done.add(r.cls)
        out.append(r)
    for r in records.values():
        visit(r)
    return out


def camel(name):
    return name[0].upper() + name[1:]


def gen_enums(enums):
    o = ['// Generated by tools/gen_v2.py from messages_v2.table. Do not edit.',
         '#pragma once', '', '#include <array>', '#include <cstdint>', '#include <type_traits>', '#include <utility>', '',
         '#include "proto_v2/message.h"', '', 'namespace qm::proto_v2 {', '']
    for name, members in enums.items():
        o.append(f'enum class {name} : uint8_t {{')
        o += [f'  {ident(m)} = {w},' for w, m in members]
        o.append('};')
        o.append(f'template <>\nstruct EnumInfo<{name}> {{')
        o.append(f'  static constexpr const char* name = "{name}";')
        body = ', '.join(f'std::pair<uint8_t, const char*>{{{w}, "{m}"}}' for w, m in members)
        o.append(f'  static constexpr std::array<std::pair<uint8_t, const char*>, {len(members)}> members{{{body}}};')
        o.append('};')
        o.append('')
    o.append('// Calls fn(std::type_identity<E>{}) for every wire enumeration, in the order of the table.')
    o.append('template <class Fn>\nvoid forEachWireEnum(Fn&& fn) {')
    o += [f'  fn(std::type_identity<{name}>{{}});' for name in enums]
    o.append('}')
    o += ['', '}  // namespace qm::proto_v2', '']
    return '\n'.join(o)


def same(f):
    if f.type.kind in ('f32', 'f64'):
        if f.opt:
            raise SystemExit(f'{f.name}: optional floats are not supported')
        return f'sameNumber({f.member}, o.{f.member})'
    return f'{f.member} == o.{f.member}'


def decl(s, base):
    o = []
    nopt = len(s.optionals())
    if s.is_record:
        o.append(f'class {s.cls} {{')
    else:
        o.append(f'// "{s.name}": {s.dir} {s.kind}.')
        o.append(f'class {s.cls} final : public {base} {{')
    o.append(' public:')
    for f in s.fields:
        c = f'  // {f.comment}' if f.comment else ''
        init = '' if f.opt else f.type.init(ENUMS)
        o.append(f'  {f.ctype()} {f.member}{init};{c}')
    o.append('')
    o.append(f'  {s.cls}() = default;')
    params = ', '.join(f'{f.ctype()} {f.member}' for f in s.fields)
    inits = ', '.join(f'{f.member}(std::move({f.member}))' for f in s.fields)
    explicit = 'explicit ' if len(s.fields) == 1 else ''
    o.append(f'  {explicit}{s.cls}({params})\n      : {inits} {{}}')
    o.append('')
    ov = '' if s.is_record else ' override'
    if not s.is_record:
        o.append(f'  static const MsgMeta& meta();')
        o.append(f'  const MsgMeta& info() const override {{ return meta(); }}')
    o.append(f'  size_t bodyLength() const{ov};')
    o.append(f'  void write(Writer& w) const{ov};')
    o.append(f'  static {s.cls} read(Reader& r);')
    if not s.is_record:
        o.append(f'  static {s.cls} parse(ByteView body) {{')
        o.append('    Reader r(body);')
        o.append('    return read(r);')
        o.append('  }')
    o.append(f'  Json toJson() const{ov};')
    o.append(f'  static {s.cls} fromJson(const Json& j);')
    if not s.is_record:
        o.append('  bool equals(const Message& other) const override {')
        o.append(f'    const auto* o = dynamic_cast<const {s.cls}*>(&other);')
        o.append('    return o && *o == *this;')
        o.append('  }')
    # Written out rather than defaulted: a defaulted one would compare the Message base
    # through Message's operator==, which comes back here through equals.
    cmp = ' && '.join(same(f) for f in s.fields) or 'true'
    o.append(f'  bool operator==(const {s.cls}& o) const {{ return {cmp}; }}')
    o.append(f'  static constexpr unsigned kOptionalFields = {nopt};')
    o.append('};')
    o.append('')
    return o


def defs(s, index):
    o = []
    opts = s.optionals()
    n = len(opts)
    bm = 0 if n == 0 else (1 if n <= 8 else 2)
    if not s.is_record:
        o.append(f'const MsgMeta& {s.cls}::meta() {{ return kRegistryRows[{index}]; }}')
        o.append('')
    # bodyLength
    o.append(f'size_t {s.cls}::bodyLength() const {{')
    o.append(f'  size_t n = {bm};')
    for f in s.fields:
        if f.opt:
            o.append(f'  if ({f.member}) n += {f.type.size("(*" + f.member + ")")};')
        else:
            o.append(f'  n += {f.type.size(f.member)};')
    o.append('  return n;')
    o.append('}')
    o.append('')
    # write
    o.append(f'void {s.cls}::write(Writer& w) const {{')
    if n:
        o.append('  uint32_t bits = 0;')
        for k, f in enumerate(opts):
            o.append(f'  if ({f.member}) bits |= 1u << {k};')
        o.append(f'  w.bitmap({n}, bits);')
    for f in s.fields:
        if f.opt:
            o.append(f'  if ({f.member}) {f.type.write("(*" + f.member + ")")};')
        else:
            o.append(f'  {f.type.write(f.member)};')
    o.append('}')
    o.append('')
    # read
    o.append(f'{s.cls} {s.cls}::read(Reader& r) {{')
    o.append(f'  {s.cls} m;')
    if n:
        strict = 'true' if s.is_record else 'false'
        o.append(f'  const uint32_t bits = r.bitmap({n}, {strict});')
    k = 0
    for f in s.fields:
        if f.opt:
            o.append(f'  if (bits & (1u << {k})) m.{f.member} = {f.type.read()};')
            k += 1
        else:
            o.append(f'  m.{f.member} = {f.type.read()};')
    o.append('  return m;')
    o.append('}')
    o.append('')
    # JSON
    o.append(f'Json {s.cls}::toJson() const {{')
    o.append('  Json j = Json::object();')
    for f in s.fields:
        if f.opt:
            o.append(f'  if ({f.member}) j["{f.name}"] = {f.type.to_json("(*" + f.member + ")")};')
        else:
            o.append(f'  j["{f.name}"] = {f.type.to_json(f.member)};')
    o.append('  return j;')
    o.append('}')
    o.append('')
    o.append(f'{s.cls} {s.cls}::fromJson(const Json& j) {{')
    o.append(f'  {s.cls} m;')
    for f in s.fields:
        if f.opt:
            src = 'j.at("' + f.name + '")'
            o.append(f'  if (json_form::has(j, "{f.name}")) m.{f.member} = {f.type.from_json(src)};')
        else:
            src = 'json_form::field(j, "' + f.name + '")'
            o.append(f'  m.{f.member} = {f.type.from_json(src)};')
    o.append('  return m;')
    o.append('}')
    o.append('')
    return o


def family_base(name):
    return camel(name) + 'Message'


def gen_messages_h(records, families, messages):
    o = ['// Generated by tools/gen_v2.py from messages_v2.table. Do not edit.',
         '#pragma once', '', '#include <cstdint>', '#include <optional>', '#include <string_view>',
         '#include <vector>', '', '#include "proto_v2/enums.h"', '#include "proto_v2/frame.h"',
         '#include "proto_v2/message.h"', '', 'namespace qm::proto_v2 {', '']
    o.append('// Records: written in place, without frame or type; their bitmaps are read strictly.')
    o.append('')
    for r in record_order(records):
        o += decl(r, None)
    o.append('// One base per family, so that a family parser can name what it returns.')
    for fam, name in sorted(families.items()):
        o.append(f'class {family_base(name)} : public Message {{}};')
    o.append('')
    for m in messages:
        if not m.registry_only:
            o += decl(m, family_base(families[m.family]))
    o.append('// The family parsers: the class by its type number; any other type throws')
    o.append('// unknownType (family, type).')
    for fam, name in sorted(families.items()):
        o.append(f'MessagePtr parse{camel(name)}(uint8_t type, ByteView body);')
    o.append('')
    o.append('// The message named by its wire name, from its JSON form; std::invalid_argument for an')
    o.append('// unknown name, a row whose body this codec does not write, or a malformed form.')
    o.append('MessagePtr messageFromJson(std::string_view wireName, const Json& fields);')
    o.append('// The registry row with that wire name, or null.')
    o.append('const MsgMeta* findMeta(std::string_view wireName);')
    o += ['', '}  // namespace qm::proto_v2', '']
    return '\n'.join(o)


def cpp_head():
    return ['// Generated by tools/gen_v2.py from messages_v2.table. Do not edit.',
            '#include "proto_v2/messages.h"', '', '#include "proto_v2/json_form.h"',
            '#include "proto_v2/registry_rows.h"', '', 'namespace qm::proto_v2 {', '']


def gen_family_cpp(fam, messages, index):
    o = cpp_head()
    for m in messages:
        if m.family == fam and not m.registry_only:
            o += defs(m, index[m.name])
    o += ['}  // namespace qm::proto_v2', '']
    return '\n'.join(o)


def gen_records_cpp(records):
    o = cpp_head()
    for r in record_order(records):
        o += defs(r, None)
    o += ['}  // namespace qm::proto_v2', '']
    return '\n'.join(o)


def gen_registry(messages):
    o = ['// Generated by tools/gen_v2.py from messages_v2.table. Do not edit.',
         '#include "proto_v2/registry_rows.h"', '', 'namespace qm::proto_v2 {', '',
         f'const MsgMeta kRegistryRows[{len(messages)}] = {{']
    for m in messages:
        o.append(f'    {{"{m.name}", {m.family}, {m.type}, MsgDir::{m.dir}, MsgKind::{m.kind}, '
                 f'{str(m.priority).lower()}, {str(m.unsequenced).lower()}, MsgReplay::{m.replay}}},')
    o.append('};')
    o.append('')
    o.append(f'static_assert(sizeof(kRegistryRows) / sizeof(kRegistryRows[0]) == kRegistrySize);')
    o.append('')
    o.append('std::span<const MsgMeta> registry() { return kRegistryRows; }')
    o += ['', '}  // namespace qm::proto_v2', '']
    return '\n'.join(o)


def gen_registry_rows_h(messages):
    return '\n'.join(['// Generated by tools/gen_v2.py from messages_v2.table. Do not edit.',
                      '#pragma once', '', '#include "proto_v2/message.h"', '',
                      'namespace qm::proto_v2 {', '',
                      f'extern const MsgMeta kRegistryRows[{len(messages)}];', '',
                      '}  // namespace qm::proto_v2', ''])


def gen_parse(families, messages):
    o = cpp_head()
    o[4:5] = []
    o.insert(1, '#include <map>')
    o.insert(2, '#include <stdexcept>')
    o.insert(3, '#include <string>')
    o.append('namespace {')
    o.append('')
    o.append('[[noreturn]] void unknownType(unsigned family, unsigned type) {')
    o.append('  throw ProtoException(ProtoErrorKind::unknownType, {uint64_t{family}, uint64_t{type}});')
    o.append('}')
    o.append('')
    o.append('}  // namespace')
    o.append('')
    for fam, name in sorted(families.items()):
        ms = [m for m in messages if m.family == fam]
        o.append(f'MessagePtr parse{camel(name)}(uint8_t type, ByteView body) {{')
        if all(m.registry_only for m in ms):
            o.append(f'  // This codec does not read the bodies of the {name} family.')
            o.append('  (void)body;')
            o.append(f'  unknownType({fam}, type);')
        else:
            o.append('  switch (type) {')
            for m in ms:
                o.append(f'    case {m.type}: return std::make_shared<const {m.cls}>({m.cls}::parse(body));')
            o.append('    default: unknownType(' + str(fam) + ', type);')
            o.append('  }')
        o.append('}')
        o.append('')
    o.append('MessagePtr parseFrame(const Frame& frame) {')
    o.append('  const uint8_t type = frame.header.type;')
    o.append('  switch (frame.header.family) {')
    for fam, name in sorted(families.items()):
        o.append(f'    case {fam}: return parse{camel(name)}(type, frame.body);')
    o.append('    default: unknownType(frame.header.family, type);')
    o.append('  }')
    o.append('}')
    o.append('')
    o.append('MessagePtr messageFromJson(std::string_view wireName, const Json& fields) {')
    o.append('  using FromJson = MessagePtr (*)(const Json&);')
    o.append('  static const std::map<std::string, FromJson, std::less<>> byName = {')
    for m in messages:
        if not m.registry_only:
            o.append(f'      {{"{m.name}", [](const Json& j) -> MessagePtr {{ '
                     f'return std::make_shared<const {m.cls}>({m.cls}::fromJson(j)); }}}},')
    o.append('  };')
    o.append('  const auto it = byName.find(wireName);')
    o.append('  if (it == byName.end()) throw std::invalid_argument("no message class for " + std::string(wireName));')
    o.append('  return it->second(fields);')
    o.append('}')
    o.append('')
    o.append('const MsgMeta* findMeta(std::string_view wireName) {')
    o.append('  for (const MsgMeta& m : registry()) {')
    o.append('    if (wireName == m.name) return &m;')
    o.append('  }')
    o.append('  return nullptr;')
    o.append('}')
    o += ['', '}  // namespace qm::proto_v2', '']
    return '\n'.join(o)


def write_if_changed(path, text):
    if os.path.exists(path) and open(path, encoding='utf-8').read() == text:
        return
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main():
    global ENUMS
    table, out = sys.argv[1], sys.argv[2]
    enums, records, families, messages = parse(table)
    ENUMS = enums
    os.makedirs(out, exist_ok=True)
    index = {m.name: i for i, m in enumerate(messages)}
    write_if_changed(os.path.join(out, 'enums.h'), gen_enums(enums))
    write_if_changed(os.path.join(out, 'messages.h'), gen_messages_h(records, families, messages))
    write_if_changed(os.path.join(out, 'registry_rows.h'), gen_registry_rows_h(messages))
    write_if_changed(os.path.join(out, 'registry.cpp'), gen_registry(messages))
    write_if_changed(os.path.join(out, 'parse.cpp'), gen_parse(families, messages))
    write_if_changed(os.path.join(out, 'records.cpp'), gen_records_cpp(records))
    # One source per family with classes; the list is fixed in CMakeLists.txt.
    for fam, name in sorted(families.items()):
        if any(m.family == fam and not m.registry_only for m in messages):
            write_if_changed(os.path.join(out, f'messages_{name}.cpp'), gen_family_cpp(fam, messages, index))


ENUMS = {}

if __name__ == '__main__':
    main()
