#!/usr/bin/env python3
"""Writes testdata/protocol/engine_frames.tsv: one frame per message of the engine protocol,
built here with Python's struct module (independently of the C++ encoders) from the layouts in
protocol_messages.def and the sample fields below.

usage: make_engine_frames.py <repo root>
"""
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import gen_protocol  # noqa: E402

PACK = {'u8': '<B', 'bool': '<B', 'u16': '<H', 'u32': '<I', 'i32': '<i', 'f32': '<f', 'u64': '<Q', 'f64': '<d',
        'f64as32': '<f'}

DIGEST_A = 'ab' * 32
DIGEST_B = '0123456789abcdef' * 4
REF = {'assetId': 'asset.kick-01', 'revision': 3, 'fileSha256': DIGEST_A, 'startFrame': 0, 'endFrame': 48000,
       'startAtFrame': 96000, 'fadeFrames': 480, 'fadeMode': 1, 'loop': True, 'sustainFrames': 24000}
TAKE = {'handle': 6, 'takeId': 'take-2', 'taskId': 'task-1', 'slotId': 'slot_b', 'sampleRate': 48000,
        'channels': 2, 'frames': 1000, 'trimStartFrame': 0, 'trimEndFrame': 1000, 'decision': 2,
        'exportState': 0, 'assetId': '', 'status': 'kept', 'roomOverride': True, 'roomBakeStatus': 2,
        'roomAnalysisJson': '', 'batchId': 'batch-1'}
RESULT_13 = {'requestId': 12, 'operation': 13, 'ok': True, 'complete': True, 'progressPercent': 100,
             'takeHandle': 5, 'takeId': 'take-1', 'taskId': 'task-1', 'slotId': 'slot_a', 'sampleRate': 48000,
             'channels': 1, 'frames': 48000, 'trimStartFrame': 100, 'trimEndFrame': 47000, 'decision': 1,
             'exportState': 2, 'assetId': 'asset.kick-01', 'takeStatus': 'ready', 'takeRoomBakeStatus': 2,
             'takeRoomAnalysisJson': '{"rt60":0.25}', 'takeRoomOverride': True, 'takeBatchId': 'batch-1',
             'takes': [TAKE], 'status': 'done', 'error': '', 'waveformEnvelope': '',
             'programReadinessJson': '{"ready":true}'}
RESULT_8 = dict(RESULT_13, requestId=13, operation=8, takeBatchId='', takes=[],
                waveformEnvelope=''.join('%02x' % (i % 256) for i in range(1024)), programReadinessJson='')
REQUEST_7 = {'requestId': 11, 'operation': 7, 'handle': 5, 'takeId': 'take-1', 'taskId': 'task-1',
             'slotId': 'slot_a', 'startFrame': 100, 'endFrame': 2000, 'explicitRoomOverride': False,
             'presetId': 'dry-foley-v1', 'sustainDurationMs': 1500, 'crossfadeDurationMs': 20,
             'crossfadeCurve': 'equal-power', 'batchId': ''}
REQUEST_13 = {'requestId': 14, 'operation': 13, 'handle': 0, 'takeId': '', 'taskId': '', 'slotId': '',
              'startFrame': 0, 'endFrame': 0, 'explicitRoomOverride': False, 'presetId': 'dry-foley-v1',
              'sustainDurationMs': 0, 'crossfadeDurationMs': 0, 'crossfadeCurve': 'equal-power',
              'batchId': 'batch-1'}
SOURCE_TAKE = {'handle': 77, 'taskId': 'task-1', 'slotId': 'slot_a', 'sampleRate': 48000, 'channels': 1,
               'totalFrames': 96000, 'recordingGeneration': 4, 'complete': True, 'batchCount': 12,
               'captureStyle': 1, 'segmentationPreset': 3}

# Fields the generic sample values would get wrong: the records these messages carry are checked.
FIXED = {
    'C2S_FoleyProgramAssetBegin': [{'requestId': 7, 'assetId': 'asset.kick-01', 'revision': 3,
                                    'fileSha256': DIGEST_A, 'pcmSha256': DIGEST_B, 'sampleRate': 48000,
                                    'channels': 2, 'frames': 96000}],
    'C2S_FoleyProgramAssetChunk': [{'requestId': 8, 'assetId': 'asset.kick-01', 'revision': 3,
                                    'fileSha256': DIGEST_A, 'offsetFrames': 4096,
                                    'pcmFloat32': '0000803f000000bf'}],
    'C2S_FoleyProgramControl': [{'operation': 0, 'operationId': 42, 'programKey': 'prog:main', 'refs': [REF]},
                                {'operation': 1, 'operationId': 43, 'programKey': '', 'refs': []}],
    'C2S_FoleySourceTakeStart': [{'requestId': 9, 'taskId': 'task-1', 'slotId': 'slot_a', 'batchCount': 12,
                                  'captureStyle': 1, 'segmentationPreset': 3},
                                 {'requestId': 10, 'taskId': 'task-2', 'slotId': ''}],
    'C2S_FoleySourceTakeControl': [{'requestId': 10, 'operation': 4, 'handle': 77, 'offsetFrames': 1024,
                                    'maxFrames': 4096}],
    'C2S_FoleyWorkflowRequest': [REQUEST_7, {k: REQUEST_7[k] for k in list(REQUEST_7)[:8]}],
    'C2S_FoleyWorkflowResult': [RESULT_13, {k: v for k, v in RESULT_8.items() if k != 'programReadinessJson'}],
    'C2S_SetServerSessionToken': [{'token': 'tok-ABC.123~', 'expiresAtMs': 1767225600000}, {}],
    'C2S_SetLiveRoomOptions': [{'ageConfirmed': True, 'adultRoom': False, 'participantId': 'p-1',
                                'displayName': 'Zoë', 'shareHash': 'h4sh'},
                               {'ageConfirmed': False, 'adultRoom': True, 'participantId': 'p-2',
                                'displayName': 'Ann'}],
    'C2S_SetMidiProject': [{'json': '{"midiTracks":[]}'.encode().hex()}],
    'S2C_MidiProject': [{'json': '{"midiTracks":[]}'.encode().hex()}],
    'C2S_MidiLive': [{'op': 0, 'channel': 9, 'note': 60, 'value': 100},
                     {'op': 3, 'channel': 0, 'note': 0, 'value': 4}],
    'C2S_LiveSessionArchive': [{'requestId': 5, 'json': '7b7d'}],
    'S2C_LiveSessionArchive': [{'requestId': 5, 'json': '{"ok":true}'.encode().hex()}],
    # The app takes only these two formats; the engine stores and echoes any text.
    'C2S_SetLivestreamSettings': [{'username': 'ann', 'room': 'studio-1', 'error': '', 'delayMs': 2000,
                                   'audioFormat': 'opus'},
                                  {'username': 'bo', 'room': '', 'error': '', 'delayMs': 0, 'audioFormat': 'aac'}],
    'S2C_LivestreamSettings': [{'username': 'ann', 'room': 'studio-1', 'error': 'Zoë', 'delayMs': 2000,
                                'audioFormat': 'pcmFloat32'},
                               {'username': 'bo', 'room': '', 'error': '', 'delayMs': 0, 'audioFormat': 'aac'}],
    'ProtocolVersionMsg': [{'version': 22}],
    'S2C_UndoResult': [{'ok': True}],
    'S2C_FoleyProgramAssetResult': [{'requestId': 7, 'assetId': 'asset.kick-01', 'revision': 3,
                                     'fileSha256': DIGEST_A, 'ok': False, 'complete': False,
                                     'error': 'checksum differs'}],
    'S2C_FoleyProgramStatus': [{'operationId': 42, 'programKey': 'prog:main', 'state': 2,
                                'completedFrames': 1000, 'totalFrames': 48000, 'refs': [REF], 'error': ''}],
    'S2C_FoleyWorkflowRequest': [REQUEST_13],
    'S2C_FoleyWorkflowResult': [RESULT_8],
    'S2C_FoleySourceTakeResult': [{'requestId': 3, 'operation': 1, 'ok': True, 'take': SOURCE_TAKE,
                                   'offsetFrames': 512, 'takes': [SOURCE_TAKE], 'pcmFloat32': '0000003f',
                                   'error': ''}],
    'S2C_PluginCatalog': [{'plugins': [{'path': '/usr/lib/vst3/Verb.vst3', 'name': 'Verb', 'vendor': 'Acme',
                                        'category': 'Fx|Reverb'}], 'diagnostics': 'skipped 1'},
                          {'plugins': []}],  # empty diagnostics are left off the wire
    'S2C_MeterUpdate': [{'inputPeakDbfs': -6.0, 'outputPeakDbfs': -3.5, 'sttPeakDbfs': -60.0,
                         'momentaryLufs': -23.0, 'integratedLufs': -24.5, 'truePeakDbfs': -1.25,
                         'trackPeakDbfs': [-12.0 - i for i in range(12)],
                         'trackFillActive': [i % 3 == 0 for i in range(12)]}],
}


class Values:
    """Plain sample values, different per field so that swapped fields show."""

    def __init__(self, gen):
        self.gen = gen
        self.n = 0

    def of(self, t):
        self.n += 1
        n = self.n
        if t == 'u8':
            return n % 200
        if t == 'bool':
            return n % 2 == 1
        if t == 'u16':
            return 300 + n
        if t in ('u32',):
            return 70000 + n
        if t == 'i32':
            return -5 - n
        if t in ('f32', 'f64as32'):
            return 0.25 * n - 1.0
        if t == 'u64':
            return (1 << 40) + n
        if t == 'f64':
            return 1.5 + 0.125 * n
        if t in ('str', 'optstr'):
            return 'text-%d' % n if n % 7 else 'Zoë %d' % n
        if t == 'bytes':
            return ''.join('%02x' % ((n * 37 + i) % 256) for i in range(3 + n % 3))
        if t == 'f64x8':
            return [0.5 * i + n for i in range(8)]
        if t == 'roombyte':
            raise AssertionError('room byte is expanded by the record')
        if t.startswith('list:'):
            return [self.of(t[5:]) for _ in range(2)]
        return self.record(self.gen.records[t].fields)

    def record(self, fields):
        out = {}
        for f in fields:
            if f.type == 'roombyte':
                out['roomOverride'] = True
                out['roomBakeStatus'] = 1
            else:
                out[f.name] = self.of(f.type)
        return out


def encode(gen, fields, values, tails_stop=True):
    b = b''
    for f in fields:
        t = f.type
        if f.name not in values and f.type != 'roombyte':
            if f.tail and tails_stop:
                break
            if t == 'optstr':  # an empty optional text is not on the wire at all
                continue
            raise KeyError(f.name)
        b += encode_value(gen, t, values, f.name)
    return b


def encode_value(gen, t, values, name):
    if t == 'roombyte':
        return bytes([(0x80 if values['roomOverride'] else 0) | values['roomBakeStatus']])
    v = values[name]
    if t in PACK:
        return struct.pack(PACK[t], int(v) if t == 'bool' else v)
    if t == 'str':
        raw = v.encode('utf-8')
        return struct.pack('<H', len(raw)) + raw
    if t == 'optstr':
        raw = v.encode('utf-8')
        return struct.pack('<H', len(raw)) + raw if raw else b''
    if t == 'bytes':
        raw = bytes.fromhex(v)
        return struct.pack('<I', len(raw)) + raw
    if t == 'f64x8':
        return b''.join(struct.pack('<d', x) for x in v)
    if t.startswith('list:'):
        et = t[5:]
        return struct.pack('<I', len(v)) + b''.join(encode_value(gen, et, {'e': e}, 'e') for e in v)
    return encode(gen, gen.records[t].fields, v, tails_stop=False)


def main():
    root = sys.argv[1]
    net = os.path.dirname(HERE)
    gen = gen_protocol.Gen(gen_protocol.parse(os.path.join(net, 'protocol_messages.def')),
                           gen_protocol.load_ids(os.path.join(net, 'message_types.h')))
    values = Values(gen)
    lines = ['# Engine protocol golden frames: <message>\t<fields as JSON>\t<frame hex>.',
             '# Made by engine/src/net/tests/make_engine_frames.py; blobs are lowercase hex, floats exact.']
    by_name = {m.full: m for m in gen.messages}
    # Messages without a payload the engine reads still travel: their frame is the bare header.
    for i, name in sorted((i, n) for n, i in gen.ids.items()):
        if name in by_name:
            m = by_name[name]
            samples = FIXED.get(name) or [values.record(m.fields)]
            for s in samples:
                payload = encode(gen, m.fields, s)
                frame = struct.pack('<BI', m.id, len(payload)) + payload
                lines.append('%s\t%s\t%s' % (name, json.dumps(s, separators=(',', ':'), ensure_ascii=False),
                                             frame.hex()))
        elif name.startswith('C2S_'):
            lines.append('%s\t{}\t%s' % (name, struct.pack('<BI', i, 0).hex()))
    # Fixed frames: the all-zero transport snapshot.
    zero = {f.name: (False if f.type == 'bool' else '' if f.type == 'str' else 0)
            for f in by_name['S2C_TransportSnapshot'].fields}
    frame = struct.pack('<BI', 86, 76) + bytes(76)
    lines.append('S2C_TransportSnapshot\t%s\t%s' % (json.dumps(zero, separators=(',', ':')), frame.hex()))
    out = os.path.join(root, 'testdata', 'protocol', 'engine_frames.tsv')
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')
    print('wrote %d vectors to %s' % (len(lines) - 2, out))


if __name__ == '__main__':
    main()
