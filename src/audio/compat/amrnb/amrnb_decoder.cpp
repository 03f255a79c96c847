#include "audio/compat/amrnb/amrnb_decoder.h"

#include <cstring>

#include "audio/compat/amrnb/amrnb_storage.h"
#include "audio/compat/amrnb/amrnb_tables.h"
#include "common/alloc.h"

// opencore-amrnb's decoder interface (storage-format frames in, 160 samples
// out; `bfi` marks a bad frame).
extern "C" {
void *Decoder_Interface_init(void);
void Decoder_Interface_exit(void *state);
void Decoder_Interface_Decode(void *state, const unsigned char *in, short *out, int bfi);
}

namespace {

bool is_speech_mode(Mode mode) { return mode >= MR475 && mode <= MR122; }

// Parameter k of the serial bits (each parameter MSB first, one after
// another) compared with the homing frame over the first `params` ones.
int16_t homing_matches(const int16_t *serial, Mode mode, bool first_subframe)
{
    if (!is_speech_mode(mode)) return 0;
    const zq_amrnb_mode_table_t &table = kAmrnbModeTables[mode];
    const int params = first_subframe ? table.first_subframe_params : table.params;
    int bit = 0;
    for (int k = 0; k < params; ++k) {
        int value = 0;
        for (int b = 0; b < table.param_bits[k]; ++b) value = (value << 1) | (serial[bit++] & 1);
        if (value != table.homing_params[k]) return 0;
    }
    return 1;
}

} // namespace

int Speech_Decode_Frame_init(Speech_Decode_FrameState **state, const char * /*id*/)
{
    *state = nullptr;
    auto *s = zq_mem_new<Speech_Decode_FrameState>();
    if (!s) return -1;
    s->decoder = Decoder_Interface_init();
    if (!s->decoder) {
        zq_mem_free(s);
        return -1;
    }
    s->prev_mode = MR475;
    *state = s;
    return 0;
}

int Speech_Decode_Frame(Speech_Decode_FrameState *state, Mode mode, const int16_t *serial, RXFrameType frame_type,
                        int16_t *synth)
{
    uint8_t frame[kAmrnbStorageFrameMax];
    if (!state->decoder || zq_amrnb_storage_pack(mode, serial, frame_type, frame) != 0) {
        std::memset(synth, 0, kAmrnbFrameSamples * sizeof(int16_t));
        return -1;
    }
    const int bad = frame_type == RX_SPEECH_BAD || frame_type == RX_SID_BAD;
    Decoder_Interface_Decode(state->decoder, frame, synth, bad);
    return 0;
}

int Speech_Decode_Frame_reset(Speech_Decode_FrameState *state)
{
    // opencore has no reset of its own: a fresh instance takes the old one's
    // place, and the old one stays when none can be had.
    void *fresh = Decoder_Interface_init();
    if (!fresh) return -1;
    if (state->decoder) Decoder_Interface_exit(state->decoder);
    state->decoder = fresh;
    state->prev_mode = MR475;
    return 0;
}

void Speech_Decode_Frame_exit(Speech_Decode_FrameState **state)
{
    if (!state || !*state) return;
    if ((*state)->decoder) Decoder_Interface_exit((*state)->decoder);
    zq_mem_free(*state);
    *state = nullptr;
}

int16_t decoder_homing_frame_test(const int16_t *serial, Mode mode) { return homing_matches(serial, mode, false); }

int16_t decoder_homing_frame_test_first(const int16_t *serial, Mode mode)
{
    return homing_matches(serial, mode, true);
}
