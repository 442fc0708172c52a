#pragma once
// The engine library's exported MIDI families: live play, the MIDI project, the MIDI strips, drum
// pads and input ports (qm_midi_*), MIDI recording and statistics (qm_midirec_*, qm_midi_stats_json),
// MIDI output and the external instrument return (qm_midiout_*, qm_midi_ext_return_set) and the
// ambient generator tracks (qm_gen_*). Codes: 0 success, -1 null handle, bad argument or refusal
// (reason in qm_engine_last_error), -2 engine not running (or, for the recorder, no MIDI
// instrument), -7 failure caught at the boundary. Texts returned through char** are heap copies
// the caller frees with qm_gen_free_string or qm_midirec_free_string (one routine).

#include "host/qm_engine.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t qm_midi_note_on(qm_engine* engine, int32_t channel, int32_t note, int32_t velocity);
int32_t qm_midi_note_off(qm_engine* engine, int32_t channel, int32_t note);
int32_t qm_midi_panic(qm_engine* engine);
int32_t qm_midi_set_preset(qm_engine* engine, int32_t preset);
int32_t qm_midi_set_project_json(qm_engine* engine, const char* json);
int32_t qm_midi_get_project_json(qm_engine* engine, char** out);
int32_t qm_midi_strip_mix(qm_engine* engine, int64_t midi_track_id, double gain, double pan);
int32_t qm_midi_strip_peak(qm_engine* engine, int32_t strip, double* out);
int32_t qm_midi_strip_target(qm_engine* engine, int64_t midi_track_id);
int32_t qm_midi_drum_pad_loaded(qm_engine* engine, int32_t pad);
int32_t qm_midi_input_count(qm_engine* engine);
const char* qm_midi_input_name(qm_engine* engine, int32_t index);
const char* qm_midi_last_error(void);
// Opens the input of that index (closing every other input of the port manager): 0, or -3 with
// "could not open the MIDI input". Close switches every input off.
int32_t qm_midi_input_open(qm_engine* engine, int32_t index);
int32_t qm_midi_input_close(qm_engine* engine);

// The MIDI port manager: need the handle, not a running engine. Input settings for names not seen
// yet wait until a port of that name appears. Select answers -3 when no output of that name opens.
int32_t qm_midiport_list_json(qm_engine* engine, char** out);
int32_t qm_midiport_outputs_json(qm_engine* engine, char** out);
int32_t qm_midiport_recent_json(qm_engine* engine, uint64_t since, char** out);
int32_t qm_midiport_select_output(qm_engine* engine, const char* name);
int32_t qm_midiport_set_enabled(qm_engine* engine, const char* name, int32_t on);
int32_t qm_midiport_set_channel_mask(qm_engine* engine, const char* name, int32_t mask);
int32_t qm_midiport_set_zone(qm_engine* engine, const char* name, int32_t low_key, int32_t high_key, int32_t transpose);

int32_t qm_midirec_arm(qm_engine* engine, uint64_t midi_track_id, int32_t on);
int32_t qm_midirec_state(qm_engine* engine);
int32_t qm_midirec_start(qm_engine* engine, double start_seconds, int32_t merge_passes, double loop_start,
                         double loop_end);
int32_t qm_midirec_stop(qm_engine* engine, char** out);
int32_t qm_midirec_take_results(qm_engine* engine, char** out);
int32_t qm_midirec_retro_to_json(qm_engine* engine, double position_seconds, char** out);
int32_t qm_midirec_set_retro_seconds(qm_engine* engine, int32_t seconds);
int32_t qm_midirec_set_journal_dir(qm_engine* engine, const char* folder);
int32_t qm_midirec_recover(qm_engine* engine, const char* folder, char** out);
int32_t qm_midirec_clear_journal(const char* folder);
int32_t qm_midirec_cc(qm_engine* engine, int32_t channel, int32_t controller, int32_t value);
int32_t qm_midirec_pitch_bend(qm_engine* engine, int32_t channel, int32_t value);
int32_t qm_midirec_set_options(qm_engine* engine, int32_t loop_record, int32_t passes_as_takes, int32_t merge_passes,
                               double loop_start, double loop_end, double punch_in, double punch_out,
                               uint64_t source_mask);
int32_t qm_midirec_set_latency_ms(qm_engine* engine, double milliseconds);
int32_t qm_midirec_step_input(qm_engine* engine, int32_t on);
int32_t qm_midirec_step_poll(qm_engine* engine, char** out);
int32_t qm_midi_stats_json(qm_engine* engine, char** out);
void qm_midirec_free_string(char* text);

int32_t qm_midiout_clock_port(qm_engine* engine, const char* port);
int32_t qm_midiout_mtc_port(qm_engine* engine, const char* port, int32_t rate_code);
int32_t qm_midiout_live_route(qm_engine* engine, const char* port, int32_t channel);
int32_t qm_midiout_send_program(qm_engine* engine, const char* port, int32_t channel, int32_t bank_msb,
                                int32_t bank_lsb, int32_t program);
int32_t qm_midiout_stats_json(qm_engine* engine, char** out);
int32_t qm_midi_ext_return_set(qm_engine* engine, int32_t enabled, int32_t monitor, int32_t record, int32_t left_input,
                               int32_t right_input, double gain_db, double latency_ms, int32_t audio_track);

int32_t qm_gen_set_spec(qm_engine* engine, int32_t track, const char* json);
int32_t qm_gen_set_macro(qm_engine* engine, int32_t track, int32_t macro, float value);
int32_t qm_gen_audition(qm_engine* engine, int32_t track, int32_t on);
int32_t qm_gen_state_json(qm_engine* engine, char** out);
void qm_gen_free_string(char* text);

// Offline bounce of a MIDI project (no handle, one at a time in the process) to a 16-bit stereo
// WAV. 0 done; -1 with the reason in qm_midi_last_error (per calling thread); -7 caught failure.
// Warnings of a finished bounce (strip effects not applied) are in qm_midi_bounce_warnings.
int32_t qm_midi_bounce_wav(const char* project_json, int32_t preset, double sample_rate, double start_seconds,
                           double end_seconds, double tail_seconds, const char* path, double* out_seconds,
                           float* out_peak);
double qm_midi_bounce_progress(void);
void qm_midi_bounce_cancel(void);
void qm_midi_bounce_reset(void);
const char* qm_midi_bounce_warnings(void);

#ifdef __cplusplus
}
#endif
