#!/usr/bin/env python3
"""Writes the golden server frames of testdata/protocol: for every message class of messages_v2.table,
one frame with all optional fields present, one with none and three with random values
within the field maxima (fixed seed), plus a few chosen cases.

usage: make_vectors.py <messages_v2.table> <out.tsv> [--only F,F | --skip F,F]

--only writes the rows of the listed family numbers alone, --skip those of every other
family: the live and admin families go to server_frames_admin_live.tsv (--only 4,7), the
rest to server_frames.tsv (--skip 4,7).

The frames are built here with Python's struct module, apart from the C++ writer and its
generator (this file reads the table itself), so the vectors check the generated codec
rather than repeat it. Columns: wire name, fields JSON, seq, frame hex.
"""
import json
import random
import re
import struct
import sys

TEXTS = ['room-1', 'Café ♪', 'a:4f2c', '', 'Ünïcødé ✓', 'x' * 40]
FIXED = {'u8': '<B', 'i8': '<b', 'u16': '<H', 'u32': '<I', 'u64': '<Q', 'f32': '<f', 'f64': '<d'}


def read_table(path):
    enums, records, messages, current = {}, {}, [], None
    for raw in open(path, encoding='utf-8'):
        line = raw.split('#', 1)[0].rstrip()
        if not line.strip():
            continue
        w = line.split()
        if not raw[0].isspace():
            current = None
            if w[0] == 'enum':
                enums[w[1]] = [(int(p.split()[0]), p.split()[1]) for p in line.split(None, 2)[2].split(',')]
            elif w[0] == 'record':
                current = records[w[1]] = {'fields': []}
            elif w[0] == 'message':
                m = {'family': int(w[1]), 'type': int(w[2]), 'name': w[4], 'flags': w[7:], 'fields': []}
                messages.append(m)
                current = None if 'registry' in m['flags'] else m
        else:
            current['fields'].append((w[0], w[1], len(w) > 2 and w[2] == 'opt'))
    return enums, records, messages


class Sampler:
    def __init__(self, enums, records):
        self.enums, self.records, self.k = enums, records, 0

    def value(self, t):
        self.k += 1
        k = self.k
        m = re.fullmatch(r'list\((\d+)\):(.+)', t)
        if m:
            return [self.value(m.group(2)) for _ in range(min(2, int(m.group(1))))]
        m = re.fullmatch(r'(str|blob)(?:\((\d+)\))?', t)
        if m:
            cap = int(m.group(2)) if m.group(2) else 1 << 20
            if m.group(1) == 'str':
                text = TEXTS[k % len(TEXTS)]
                while len(text.encode()) > cap:
                    text = text[:-1]
                return text
            return bytes((k * 7 + i) % 256 for i in range(min(cap, k % 13))).hex()
        m = re.fullmatch(r'fixed\((\d+)\)', t)
        if m:
            return bytes((k + i * 3) % 256 for i in range(int(m.group(1)))).hex()
        if t == 'rest':
            return bytes(range(k % 9)).hex()
        if t.startswith('enum:'):
            members = self.enums[t[5:]]
            return members[k % len(members)][1]
        if t == 'bool':
            return k % 2 == 1
        if t == 'u8':
            return (k * 37) % 256
        if t == 'i8':
            return -((k * 5) % 128)
        if t == 'u16':
            return (k * 4099) % 65536
        if t == 'u32':
            return (k * 2654435761) % (1 << 32)
        if t == 'u64':
            return (1 << 64) - 1 if k % 5 == 0 else (k * 0x9E3779B97F4A7C15) % (1 << 64)
        if t in ('f32', 'f64'):
            return ((k * 13) % 200 - 100) / 8
        if t in self.records:
            return self.fields(self.records[t]['fields'], True)
        raise SystemExit('unknown type ' + t)

    def fields(self, fields, present):
        return {name: self.value(t) for name, t, opt in fields if present or not opt}


class RandomSampler:
    """Random values within each field's maxima: texts of random length (the maximum itself
    for short fields), lists of up to four items, integers over their whole range."""

    ALPHABET = 'abcXYZ019 -_é€😀'

    def __init__(self, enums, records, seed):
        self.enums, self.records, self.rng = enums, records, random.Random(seed)

    def text(self, cap):
        n = cap if cap <= 64 and self.rng.random() < 0.3 else self.rng.randint(0, min(cap, 64))
        out = ''
        while True:
            c = self.rng.choice(self.ALPHABET)
            if len((out + c).encode()) > n:
                return out
            out += c

    def value(self, t):
        r = self.rng
        m = re.fullmatch(r'list\((\d+)\):(.+)', t)
        if m:
            return [self.value(m.group(2)) for _ in range(r.randint(0, min(4, int(m.group(1)))))]
        m = re.fullmatch(r'(str|blob)(?:\((\d+)\))?', t)
        if m:
            cap = int(m.group(2)) if m.group(2) else 200
            if m.group(1) == 'str':
                return self.text(cap)
            return r.randbytes(r.randint(0, min(cap, 48))).hex()
        m = re.fullmatch(r'fixed\((\d+)\)', t)
        if m:
            return r.randbytes(int(m.group(1))).hex()
        if t == 'rest':
            return r.randbytes(r.randint(0, 40)).hex()
        if t.startswith('enum:'):
            return r.choice(self.enums[t[5:]])[1]
        if t == 'bool':
            return r.random() < 0.5
        if t == 'i8':
            return r.randint(-128, 127)
        if t == 'f32':  # a value single precision holds exactly, so the JSON form is exact
            return struct.unpack('<f', struct.pack('<f', r.uniform(-1e4, 1e4)))[0]
        if t == 'f64':
            return r.uniform(-1e9, 1e9)
        bits = {'u8': 8, 'u16': 16, 'u32': 32, 'u64': 64}.get(t)
        if bits:
            return r.choice([0, (1 << bits) - 1, r.getrandbits(bits)])
        if t in self.records:
            return self.fields(self.records[t]['fields'])
        raise SystemExit('unknown type ' + t)

    def fields(self, fields):
        return {name: self.value(t) for name, t, opt in fields if not opt or self.rng.random() < 0.5}


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


class Encoder:
    def __init__(self, enums, records):
        self.enums, self.records = enums, records

    def value(self, t, v):
        m = re.fullmatch(r'list\((\d+)\):(.+)', t)
        if m:
            return varint(len(v)) + b''.join(self.value(m.group(2), x) for x in v)
        if t.startswith('str'):
            b = v.encode('utf-8')
            return varint(len(b)) + b
        if t.startswith('blob'):
            b = bytes.fromhex(v)
            return varint(len(b)) + b
        if t.startswith('fixed') or t == 'rest':
            return bytes.fromhex(v)
        if t.startswith('enum:'):
            return bytes([dict((n, w) for w, n in self.enums[t[5:]])[v]])
        if t == 'bool':
            return b'\x01' if v else b'\x00'
        if t in FIXED:
            return struct.pack(FIXED[t], v)
        return self.body(self.records[t]['fields'], v)

    def body(self, fields, values):
        opts = [name for name, _, opt in fields if opt]
        out = b''
        if opts:
            bits = sum(1 << i for i, name in enumerate(opts) if name in values)
            out += struct.pack('<B', bits) if len(opts) <= 8 else struct.pack('<H', bits)
        for name, t, opt in fields:
            if name in values:
                out += self.value(t, values[name])
        return out

    def frame(self, msg, values, seq, extra=0):
        body = self.body(msg['fields'], values)
        flags = extra | (2 if 'priority' in msg['flags'] else 0) | (4 if 'unsequenced' in msg['flags'] else 0)
        return struct.pack('<BBHII', msg['family'], msg['type'], flags, len(body), seq) + body


def chosen_families(args):
    """The family numbers to write, or None for all, from --only or --skip."""
    if not args:
        return None
    listed = {int(f) for f in args[1].split(',')}
    if args[0] == '--only':
        return listed
    if args[0] == '--skip':
        return set(range(256)) - listed
    raise SystemExit('usage: make_vectors.py <table> <out.tsv> [--only F,F | --skip F,F]')


def main():
    enums, records, messages = read_table(sys.argv[1])
    families = chosen_families(sys.argv[3:])
    for i, m in enumerate(messages):
        m['index'] = i  # a row's sequence number does not depend on the families chosen
    if families is not None:
        messages = [m for m in messages if m['family'] in families]
    sampler, enc = Sampler(enums, records), Encoder(enums, records)
    by_name = {m['name']: m for m in messages}
    rows = []

    def add(name, values, seq):
        if name not in by_name:
            return  # a message of a family not written to this file
        rows.append((name, values, seq, enc.frame(by_name[name], values, seq).hex()))

    for m in messages:
        if 'registry' in m['flags']:
            continue
        add(m['name'], sampler.fields(m['fields'], True), (m['index'] * 7919) % 100000)
        if any(opt for _, _, opt in m['fields']):
            add(m['name'], sampler.fields(m['fields'], False), 0)

    # Random values within the maxima, three per class.
    rs = RandomSampler(enums, records, 72)
    for m in messages:
        if 'registry' not in m['flags']:
            for _ in range(3):
                add(m['name'], rs.fields(m['fields']), rs.rng.getrandbits(32))

    # Chosen cases.
    add('sys.hello', {'versionMajor': 2, 'versionMinor': 2, 'clientKind': 1, 'appVersion': '1.0.6+12',
                      'helloCaps': 0, 'authKind': 'performer', 'credential': 'secret-token'}, 1)
    add('sys.pong', {'echoMs': (1 << 64) - 1}, 0)
    add('safety.recordingStop', {'roomSlot': 7}, 3)
    add('safety.recordingStop', {'roomSlot': 7, 'kind': 'screen'}, 4)
    add('safety.report', {'rid': 9, 'reportedUserId': 'u1', 'sessionId': 's1', 'kind': 'chat',
                          'reason': 'spam'}, 5)
    add('safety.report', {'rid': 9, 'reportedUserId': 'u1', 'sessionId': 's1', 'kind': 'chat',
                          'messageId': 'm1', 'reason': 'other', 'details': 'é' * 250, 'createdAtMs': 1}, 6)
    add('audio.frame', {'roomSlot': 1, 'value1': 2, 'codec': 'composite', 'value2': 2, 'value3': 1,
                        'value4': 0, 'number1': 48000, 'number2': 1700000000000, 'payload': ''}, 0)
    add('sig.lean', {'roomSlot': 1, 'peerId': 'p', 'key': '00' * 16, 'op': 9, 'payload': '7b7d'}, 11)
    add('sig.refine', {'roomSlot': 1, 'peerId': 'p', 'value1': -18, 'value2': 18, 'value3': 40,
                       'value4': 100, 'value5': 0}, 12)
    add('ctl.adminDsp', {'roomSlot': 2, 'rid': 3, 'targetId': 't', 'dsp': 'd' * 300}, 13)
    add('toy.rejected', {'roomSlot': 1, 'kind': 'stop', 'reason': 200}, 14)

    # Conversation, document, game and effect edges: lists at their maxima, texts and
    # payloads at their byte limits, optional fields alone.
    def stored(i, body_len):
        return {'id': i, 'senderId': f'u{i}', 'senderName': 'N', 'clientMsgId': f'c{i}', 'at': 1700000000000 + i,
                'body': bytes(j % 251 for j in range(body_len)).hex()}
    page = {'rid': 4, 'conv': 'c1', 'messages': [stored(i, 3) for i in range(100)], 'more': True, 'seq': 77}
    add('conv.page', page, 20)
    add('conv.page', dict(page, messages=[dict(stored(1, 0), kind=1, editedAt=2, deleted=True)],
                          updates=[{'id': i, 'seq': i, 'deleted': i % 2 == 0} for i in range(100)]), 21)
    add('conv.sync', {'rid': 1, 'conv': 'c1', 'limit': 100}, 0)
    add('conv.sync', {'rid': 1, 'conv': 'c1', 'limit': 100, 'sinceSeq': 41}, 0)
    add('conv.send', {'rid': 2, 'conv': 'c1', 'clientMsgId': 'm', 'body': 'ab' * 2048}, 0)
    add('conv.friendRequestTo', {'rid': 3, 'identifier': 'é' * 127}, 0)
    add('conv.snapshot', {'serverTime': 5, 'userId': 'u', 'page': 0, 'more': False, 'friends': [], 'unread': [],
                          'groupLimit': 50}, 0)
    key = {'userId': 'u', 'deviceId': 'd', 'publicKey': '11' * 32}
    call = {'callId': 'k', 'conv': 'c', 'callerId': 'a', 'callerName': 'A', 'calleeId': '', 'calleeName': '',
            'room': 'r', 'binding': '22' * 32, 'createdAt': 9, 'ringSeconds': 0, 'flag1': False}
    add('conv.call', {'rid': 5, 'call': dict(call, keys=[key] * 16, endsAt=99)}, 0)
    add('conv.callG', {'rid': 6, 'call': dict(call, keys=[key] * 256, group=True, members=['m'] * 32,
                                              participantNames=[{'userId': 'm', 'name': 'M'}] * 32, value1=2,
                                              answeredAt=10)}, 0)
    add('conv.callEvent', {'event': 200, 'call': dict(call, keys=[]), 'number1': 0}, 0)
    add('conv.callRing', {'rid': 7, 'conv': 'c1'}, 0)
    group = {'conv': 'g', 'name': 'G', 'ownerId': 'o', 'role': 2, 'createdAt': 1, 'memberCount': 250}
    add('conv.group', {'rid': 8, 'group': dict(group, members=[{'userId': 'm', 'name': '', 'role': 9}] * 250,
                                                maxMembers=0)}, 0)
    add('conv.groupGone', {'conv': 'g', 'reason': 7}, 0)
    add('doc.get', {'rid': 9, 'namespace': 'chat', 'since': 0}, 0)
    op = {'key': 'k', 'kind': 2, 'value': 'null', 'stamp': 3}
    add('doc.patch', {'rid': 10, 'namespace': 'chat', 'ops': [op] * 50}, 0)
    add('doc.changed', {'namespace': 'chat', 'version': 4, 'entries': [
        {'key': 'k' * 96, 'value': '"' + 'v' * 16382 + '"', 'stamp': 1, 'version': 4, 'deleted': False}]}, 0)
    session = {n: '' for n, t, opt in records['GameSession']['fields'] if t.startswith('str') and not opt}
    session.update({'value1': 0, 'seq': 1, 'number1': 0, 'flag1': False, 'number2': 0, 'value2': 255})
    add('game.state', {'session': session}, 0)
    reaction = {'value1': 1, 'number1': 0.25, 'number2': -1.5, 'text1': 'c', 'clientId': 'x', 'at': 1, 'name': 'n'}
    add('fx.burst', {'lr': 3, 'reactions': [reaction] * 32, 'total': 1000}, 0)
    add('fx.reaction', {'lr': 3, 'value1': 4, 'number1': 0.5, 'number2': 0.75, 'clientId': 'x', 'name': 'n'}, 0)
    add('fx.reaction', {'lr': 3, 'value1': 4, 'number1': 0.5, 'number2': 0.75, 'clientId': 'x', 'name': 'n',
                        'auth': {'authorKey': 'aa' * 32, 'signature': 'bb' * 64}}, 0)

    # Administration and live edges: bitmaps with one optional field, texts at their limits,
    # lists at their maxima, the smallest snapshot and one near the frame limit.
    add('admin.rsp', {'rid': 1, 'json': '[]'}, 30)
    add('admin.rsp', {'rid': 2, 'json': '{"status":"ok","a":"' + 'j' * 59980 + '"}'}, 31)
    add('admin.secretsPut', {'rid': 3, 'serverId': 's1', 'list1': []}, 0)
    add('admin.secretsPut', {'rid': 3, 'serverId': 's1', 'text2': 't', 'list1': ['a' * 32, 'é' * 16]}, 0)
    add('admin.invitesCreate', {'rid': 4, 'serverId': 'srv', 'number2': 0xFFFFFFFF}, 0)
    for bits in (1, 2, 4, 7):
        add('admin.modRestrict', dict({'rid': 5, 'serverId': 's', 'userId': 'u', 'text1': 'why'},
                                      **{f'number{k + 1}': k + 10 for k in range(3) if bits >> k & 1}), 0)
    add('admin.pushRegister', {'rid': 6, 'pushKind': 'fcm', 'pushEnv': 'production', 'deviceToken': 'd' * 200}, 0)
    add('admin.tlsHostAdd', {'rid': 7, 'host': 'h' * 253}, 0)
    add('admin.presenceCommand', {'rid': 8, 'room': 'r1', 'command': 6}, 0)
    add('admin.presenceCommand', {'rid': 8, 'room': 'r1', 'command': 10, 'clientId': 'c', 'durationMs': 5000,
                                  'blockId': 'b', 'dsp': '{"gain":1}'}, 0)
    add('admin.traceSet', {'rid': 9, 'flag1': True}, 0)
    add('admin.chatRetentionRun', {'rid': 10, 'flag2': False}, 0)

    op = {'kind': 'deleteAll', 'room': 'room-1', 'at': 1700000000000, 'authorKey': '0a' * 32,
          'signature': '5b' * 64}
    event = {'seq': 1, 'clientId': 'c', 'name': '', 'text': 'hi', 'at': 2}
    snapshot = {'rid': 11, 'lr': 1, 'number1': 0, 'serverTime': 1700000000000, 'readerLines': [], 'events': [],
                'chatSeq': 0, 'ops': [], 'opSeq': 0, 'lastRemoved': 0, 'typers': [], 'hasMore': False,
                'number2': 0, 'mode': 'hydrate', 'epoch': 0}
    add('live.snapshot', snapshot, 32)
    word = {'id': 'w', 'text': 'word', 'at': 12.5}
    line = {'source': 'speech', 'text': 'line', 'lineId': 'l', 'lineDelayMs': 0, 'number1': 0, 'number2': 0,
            'words': [word] * 80}
    add('live.snapshot', dict(snapshot, mode='resume', readerLines=[line] * 30, typers=[
        {'clientId': 'c' * 80, 'name': 'n' * 80, 'at': 1}] * 50, events=[event] * 50, ops=[op] * 60,
        studioSettings={'title': 'T', 'audioDelayMs': 250, 'audioQuality': 1, 'broadcastMix': 7}), 33)
    add('live.subscribe', {'rid': 12, 'room': 'r', 'identity': {'clientId': 'native-admin-a1b2c3d4',
                           'name': 'Native Admin', 'role': 'webrtc'}, 'flag1': True}, 0)
    add('live.subscribe', {'rid': 12, 'room': 'r', 'identity': {'clientId': 'native-admin-a1b2c3d4',
                           'name': 'Native Admin', 'role': 'webrtc'}, 'flag1': True, 'chatSeq': 9, 'opSeq': 3,
                           'epoch': 2}, 0)
    history = {'lr': 1, 'rid': 13, 'number1': 0, 'number2': 0, 'limit': 50}
    add('live.history', history, 0)
    add('live.history', dict(history, epoch=4), 0)
    add('live.history', dict(history, beforeSeq=100, epoch=4), 0)
    add('live.roomCleared', {'lr': 1, 'epoch': 5}, 0)
    add('live.chatOp', {'lr': 1, 'rid': 14, 'op': op}, 0)
    add('live.chatOp', {'lr': 1, 'rid': 14, 'op': dict(op, kind='edit', messageId='42', text='é' * 2000)}, 0)
    add('live.chatEvent', {'lr': 1, 'event': dict(event, userId='u', auth={'authorKey': '01' * 32,
                           'signature': '02' * 64}, signedAt=3, editedAt=4)}, 0)
    add('live.chatVerdict', {'lr': 1, 'rid': 15, 'text1': '', 'verdict': 9, 'message': '', 'strikes': 4,
                             'restore': True, 'resources': [{'name': 'n', 'contact': 'c', 'link': 'l' * 256}] * 8}, 0)
    add('live.chatRetracted', {'lr': 1, 'seqs': list(range(64))}, 0)
    add('live.presence', {'lr': 1, 'number1': 0, 'viewers': [
        {'clientId': 'v', 'name': '', 'role': 'hls', 'active': True, 'lastSeen': 1}] * 256}, 0)
    session = {'id': 's', 'name': 'é' * 50, 'room': 'r', 'startedAt': 1, 'status': 'ended', 'totalReactions': 0,
               'lastSeq': 0}
    add('live.sessions', {'rid': 16, 'sessions': [{'session': dict(session, endedAt=2), 'roomId': 'r',
                          'roomAlias': 'a', 'flag1': False, 'title': 't', 'number1': 0}] * 200}, 0)
    add('live.session', {'lr': 1, 'rid': 17, 'action': 'end'}, 0)
    add('live.session', {'lr': 1, 'rid': 17, 'action': 'start', 'name': 'é' * 50}, 0)
    add('live.roomsUpdated', {}, 0)
    add('live.titleRoomRsp', {'rid': 18}, 0)
    add('live.studioSettings', {'settings': {'title': '', 'audioDelayMs': 0, 'audioQuality': 2,
                                             'broadcastMix': 0}}, 0)

    with open(sys.argv[2], 'w', encoding='utf-8') as out:
        out.write('# Server protocol frames written by app/proto_v2/tools/make_vectors.py (Python struct).\n')
        out.write('# wire name\tfields JSON\tseq\tframe hex\n')
        for name, values, seq, hexframe in rows:
            out.write(f'{name}\t{json.dumps(values, ensure_ascii=False, separators=(",", ":"))}\t{seq}\t{hexframe}\n')


if __name__ == '__main__':
    main()
