#!/usr/bin/env python3
"""Writes testdata/protocol/app_frames.tsv: one sample of every message of
messages.table that has a payload definition, plus a few chosen cases.

usage: make_vectors.py <messages.table> <out.tsv>

The frames are built here with Python's struct module, apart from the C++ writer,
so the vectors check the generated codec rather than repeat it.
"""
import json
import struct
import sys

sys.path.insert(0, __import__('os').path.dirname(__file__))
from gen_messages import parse, SCALARS  # noqa: E402

F32 = [0.5, -1.25, 0.75, 2.5, -0.125, 1.0, -60.0, 3.5]
F64 = [0.25, 12.5, -3.75, 1048576.125, 44100.0, -23.5, 0.001953125, 7.0]
TEXTS = ['Vocal', 'Café ♪', 'drums/take 2', '', 'mic-1', 'Ambient 1']


class Sampler:
    def __init__(self):
        self.k = 0

    def next(self):
        self.k += 1
        return self.k

    def scalar(self, t, name, f=None):
        k = self.next()
        if f is not None and f.c_in:
            return f.c_in[0]
        if f is not None and f.c_len is not None:
            return ('0123456789abcdef' * 8)[:f.c_len]
        if f is not None and t not in ('str', 'blob', 'textblob') and (f.c_min is not None or f.c_max is not None):
            lo = f.c_min or 0
            return lo + (k % (f.c_max - lo + 1) if f.c_max is not None else k)
        if t == 'u8':
            return (k * 37 + 5) % 256
        if t == 'u16':
            return 1000 + k
        if t == 'u32':
            return 100000 + k * 7
        if t == 'i32':
            return -(k * 11 + 3)
        if t == 'u64':
            return (1 << 40) + k * 977
        if t == 'f32':
            return F32[k % len(F32)]
        if t == 'f64':
            return F64[k % len(F64)]
        if t == 'bool':
            return k % 2 == 0
        if t in ('str', 'textblob'):
            text = TEXTS[k % len(TEXTS)] or name
            return text if t == 'str' else '{"' + name + '":' + str(k) + '}'
        if t == 'blob':
            return bytes([1, 2, 3, k % 256, 255])
        raise ValueError(t)


def sample(struct_, records, s):
    if struct_.name in OVERRIDES:
        return OVERRIDES[struct_.name]
    out = {}
    for f in struct_.fields:
        if f.is_list:
            n = min(2, f.max) if f.max else 2
            if f.elem in SCALARS:
                out[f.name] = [s.scalar(f.elem, f.name) for _ in range(n)]
            else:
                out[f.name] = [sample(records[f.elem], records, s) for _ in range(n)]
        elif f.elem in SCALARS:
            out[f.name] = s.scalar(f.elem, f.name, f)
        else:
            out[f.name] = sample(records[f.elem], records, s)
    if struct_.name == 'FoleyWorkflowTakeDto':
        out['roomBakeStatus'] %= 3
    return out


def enc_scalar(t, v):
    if t == 'str':
        b = v.encode('utf-8')
        return struct.pack('<H', len(b)) + b
    if t == 'textblob':
        b = v.encode('utf-8')
        return struct.pack('<I', len(b)) + b
    if t == 'blob':
        return struct.pack('<I', len(v)) + v
    fmt = {'u8': 'B', 'u16': 'H', 'u32': 'I', 'i32': 'i', 'u64': 'Q', 'f32': 'f', 'f64': 'd', 'bool': 'B'}[t]
    if t == 'u64' and v < 0:
        v += 1 << 64
    return struct.pack('<' + fmt, int(v) if t == 'bool' else v)


def encode(struct_, records, values):
    if struct_.name in ('C2S_SetRecordingPreferences', 'S2C_RecordingPreferences'):
        return b''.join(struct.pack('<d', x) for x in values['values'])  # no count
    out = b''
    for f in struct_.fields:
        if struct_.name == 'FoleyWorkflowTakeDto' and f.name == 'roomOverride':
            continue
        if struct_.name == 'FoleyWorkflowTakeDto' and f.name == 'roomBakeStatus':
            out += bytes([values['roomBakeStatus'] | (0x80 if values['roomOverride'] else 0)])
            continue
        if f.name not in values:  # an absent optional tail
            continue
        v = values[f.name]
        if f.is_list:
            out += struct.pack('<I', len(v))
            for e in v:
                out += enc_scalar(f.elem, e) if f.elem in SCALARS else encode(records[f.elem], records, e)
        elif f.elem in SCALARS:
            out += enc_scalar(f.elem, v)
        else:
            out += encode(records[f.elem], records, v)
    return out


def to_json(v):
    if isinstance(v, bytes):
        return v.hex()
    if isinstance(v, list):
        return [to_json(e) for e in v]
    if isinstance(v, dict):
        return {k: to_json(e) for k, e in v.items()}
    return v


SHA = '0123456789abcdef' * 4
REF = {'assetId': 'rain-1', 'revision': 3, 'fileSha256': SHA, 'startFrame': 0, 'endFrame': 48000,
       'startAtFrame': 0, 'fadeFrames': 480, 'fadeMode': 2, 'loop': True, 'sustainFrames': 96000}
WF_TAKE = {'handle': 9, 'takeId': 'take-1', 'taskId': 'task-0123456789ab', 'slotId': 'slot-a', 'sampleRate': 48000,
           'channels': 1, 'frames': 96000, 'trimStartFrame': 10, 'trimEndFrame': 95000, 'decision': 1,
           'exportState': 0, 'assetId': '', 'status': 'Accepted', 'roomBakeStatus': 2, 'roomOverride': True,
           'roomAnalysisJson': '{}', 'batchId': 'b7'}
WF_REQUEST = {'requestId': 0x80000001, 'operation': 13, 'handle': 0, 'takeId': '', 'taskId': '', 'slotId': '',
              'startFrame': 0, 'endFrame': 0, 'explicitRoomOverride': False, 'presetId': 'dry-foley-v1',
              'sustainDurationMs': 0, 'crossfadeDurationMs': 0, 'crossfadeCurve': 'equal-power', 'batchId': 'b7'}
WF_RESULT = {'requestId': 7, 'operation': 8, 'ok': True, 'complete': True, 'progressPercent': 50, 'takeHandle': 9,
             'takeId': 'take-1', 'taskId': 'task-0123456789ab', 'slotId': 'slot-a', 'sampleRate': 48000,
             'channels': 1, 'frames': 96000, 'trimStartFrame': 0, 'trimEndFrame': 96000, 'decision': 0,
             'exportState': 0, 'assetId': '', 'takeStatus': 'Pending', 'takeRoomBakeStatus': 0,
             'takeRoomAnalysisJson': '', 'takeRoomOverride': False, 'takeBatchId': '', 'takes': [WF_TAKE],
             'status': 'Envelope', 'error': '', 'waveformEnvelope': bytes(range(256)) * 4,
             'programReadinessJson': ''}
# Messages whose rules tie fields together get a hand-made sample.
OVERRIDES = {
    'C2S_FoleyProgramControl': {'operation': 0, 'operationId': 1, 'programKey': 'rain', 'refs': [REF]},
    'S2C_FoleyProgramStatus': {'operationId': 1, 'programKey': 'rain', 'state': 1, 'completedFrames': 4800,
                               'totalFrames': 144000, 'refs': [REF], 'error': ''},
    'C2S_FoleyWorkflowRequest': WF_REQUEST,
    'S2C_FoleyWorkflowRequest': dict(WF_REQUEST, operation=9, taskId='rain', batchId='', sustainDurationMs=2000,
                                     crossfadeDurationMs=500, crossfadeCurve='linear'),
    'C2S_FoleyWorkflowResult': WF_RESULT,
    'S2C_FoleyWorkflowResult': dict(WF_RESULT, operation=13, waveformEnvelope=b'', requestId=0),
    # The MIDI document and live MIDI: hand-made so the samples of the other messages stay put.
    'C2S_SetMidiProject': {'json': '{"midiTracks":[],"midiClips":[],"nextId":3}'},
    'S2C_MidiProject': {'json': '{"midiTracks":[{"id":1,"name":"Caf\u00e9 \u266a"}]}'},
    'C2S_MidiLive': {'op': 3, 'channel': 15, 'note': 127, 'value': 4},
    'C2S_SetRecordingPreferences': {'values': [1000.0, 5000.0, 30.0, 40.0, 3.0, 2.0, 3.0, 5000.0]},
    'S2C_RecordingPreferences': {'values': [500.0, 2500.5, 0.0, 1.0, 60.0, 0.5, 0.25, 600000.0]},
}

# Chosen cases on top of one sample per message: (registry name, fields).
CHOSEN = [
    ('ProtocolVersion', {'version': 22}),
    ('C2S_SetTrackGain', {'trackIndex': 2, 'value': 0.5}),
    ('C2S_SetTrackGain', {'trackIndex': 33, 'value': 1.0}),
    ('C2S_AddTrack', {'name': 'Ambient 1', 'insertPosition': 4294967295}),
    ('S2C_TrackListSnapshot', {'selectedIndex': 0, 'armedIndex': 4294967295, 'tracks': []}),
    ('S2C_BusList', {'buses': []}),
    ('S2C_MeterUpdate', {'inputPeakDbfs': -6.0, 'outputPeakDbfs': -3.0, 'sttPeakDbfs': -100.0,
                         'momentaryLufs': -23.0, 'integratedLufs': -24.5, 'truePeakDbfs': -1.0,
                         'trackPeakDbfs': [], 'trackFillActive': []}),
    ('S2C_ClipListSnapshot', {'trackIndex': 7, 'clips': []}),
    ('C2S_SetVolumeAutomationPoint', {'trackIndex': 1, 'pointIndex': 4294967295, 'timeSeconds': 2.5,
                                      'valueDb': -6.0}),
    ('S2C_Error', {'code': 8, 'message': ''}),
    ('C2S_UploadAudioChunk', {'uploadId': 'u1', 'name': 'take.WAV', 'chunkIndex': 0, 'totalChunks': 1,
                              'data': b''}),
    ('S2C_WaveformPeak', {'trackIndex': 0, 'recordingGeneration': -1, 'blockIndex': 0, 'minVal': -0.5,
                          'maxVal': 0.5, 'truncate': True}),
    ('C2S_SetCallInput', {'channel': -1}),
    ('C2S_CallAudioPacketsMulti', {'entries': []}),
    ('C2S_SetTrackInputSource', {'trackIndex': 3, 'source': 130, 'channelIndex': 0}),
    ('S2C_PluginCatalog', {'plugins': []}),
    ('S2C_RoomBlockList', {'ids': ['p1']}),
    ('C2S_SetLiveRoomOptions', {'ageConfirmed': True, 'adultRoom': True, 'participantId': '~p:42',
                                'displayName': 'Mo'}),
    ('C2S_SetServerSessionToken', {'token': 'tok', 'expiresAtMs': 1700000000000}),
    ('C2S_Sim3dCommand', {'requestId': 1, 'op': 12, 'json': '', 'json2': ''}),
    ('S2C_FxChainSnapshot', {'trackIndex': 0, 'bypassAll': False, 'slots': []}),
    ('S2C_MasterVoiceSnapshot', {'trackIndex': 1, 'enabled': True, 'params': [], 'noise': []}),
    ('C2S_FoleyProgramAssetBegin', {'requestId': 0x80000002, 'assetId': 'rain-1', 'revision': 3, 'fileSha256': SHA,
                                    'pcmSha256': SHA[::-1], 'sampleRate': 48000, 'channels': 2, 'frames': 96000}),
    ('C2S_FoleyProgramAssetChunk', {'requestId': 0x80000003, 'assetId': 'rain-1', 'revision': 3, 'fileSha256': SHA,
                                    'offsetFrames': 16384, 'pcmFloat32': bytes([0, 0, 128, 63, 0, 0, 0, 191])}),
    ('S2C_FoleyProgramAssetResult', {'requestId': 0x80000003, 'assetId': 'rain-1', 'revision': 3, 'fileSha256': SHA,
                                     'ok': False, 'complete': False, 'error': 'Checksum differs'}),
    ('C2S_MidiLive', {'op': 0, 'channel': 9, 'note': 60, 'value': 100}),
    ('S2C_MidiProject', {'json': ''}),
    ('C2S_FoleySourceTakeStart', {'requestId': 1, 'taskId': 'task-0123456789ab', 'slotId': 's1', 'batchCount': 12,
                                  'captureStyle': 1, 'segmentationPreset': 3}),
]


def main():
    table, out_path = sys.argv[1], sys.argv[2]
    records, messages = parse(table)
    by_name = {m.reg_name: m for m in messages}
    s = Sampler()
    rows = []
    cases = [(m.reg_name, sample(m, records, s)) for m in sorted(messages, key=lambda m: m.id)
             if not m.pending]
    for name, fields in cases + CHOSEN:
        m = by_name[name]
        payload = encode(m, records, fields)
        frame = struct.pack('<BI', m.id, len(payload)) + payload
        fields_json = json.dumps(to_json(fields), ensure_ascii=False, separators=(',', ':'))
        rows.append(f'{m.name}\t{fields_json}\t{frame.hex()}')
    with open(out_path, 'w', encoding='utf-8') as f:
        f.write('# Engine protocol frames as the app writes them: message, fields in map form\n')
        f.write('# (blobs as hex), whole frame as hex. Made by app/protocol/tools/make_vectors.py.\n')
        f.write('\n'.join(rows) + '\n')


if __name__ == '__main__':
    main()
