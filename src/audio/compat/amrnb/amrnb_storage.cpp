/*
 * Converts between AMR-NB storage frames and the decoder's serial arrays of one bit per int16
 * word. Bytes are read and written most significant bit first. Unpack takes only the payload, so
 * the caller reads the header and uses the payload size lookup to know how many bytes follow. Pack
 * writes the whole frame, header byte included.
 */
#include "audio/compat/amrnb/amrnb_storage.h"

#include <cstring>

#include "audio/compat/amrnb/amrnb_tables.h"

namespace {

// Payload bytes per frame type: speech 0-7, AMR SID, GSM-EFR, TDMA-EFR and
// PDC-EFR SIDs, reserved 12-14, no data.
constexpr int kPayloadBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};

// Bit i counts from the most significant bit of byte 0; for example i = 10 reads byte 1 at shift 7
// - 2 = 5.
int bit_at(const uint8_t *bytes, int i) { return (bytes[i >> 3] >> (7 - (i & 7))) & 1; }

void set_bit(uint8_t *bytes, int i, int value)
{
    // Only ORs a bit in, so the buffer must be zeroed first, as pack does.
    bytes[i >> 3] = static_cast<uint8_t>(bytes[i >> 3] | ((value & 1) << (7 - (i & 7))));
}

// Frame type in bits 6-3 and quality in bit 2, the padding bits left 0; for example ft 7, q 1
// gives 0x38 | 0x04 = 0x3C.
uint8_t header_byte(int ft, int q) { return static_cast<uint8_t>((ft & 15) << 3 | (q & 1) << 2); }

} // namespace

// Out-of-range types give 0 bytes, like the reserved types and no data.
int zq_amrnb_storage_payload_bytes(int ft) { return ft >= 0 && ft < 16 ? kPayloadBytes[ft] : 0; }

void zq_amrnb_storage_unpack(int ft, const uint8_t *payload, int16_t *serial, int *sid_sti, int *sid_mode)
{
    // Serial words the ordering table does not reach stay 0; for a type other than 0-8 serial is
    // left all zero and the SID outputs are not written.
    std::memset(serial, 0, kAmrnbSerialWords * sizeof(int16_t));
    if (ft >= 0 && ft <= 7) {
        const zq_amrnb_mode_table_t &table = kAmrnbModeTables[ft];
        // The ordering table scatters storage bit i to serial position order[i].
        for (int i = 0; i < table.bits; ++i) serial[table.order[i]] = static_cast<int16_t>(bit_at(payload, i));
        return;
    }
    if (ft != kAmrnbFrameTypeSid) return;
    for (int i = 0; i < kAmrnbSidBits; ++i) serial[i] = static_cast<int16_t>(bit_at(payload, i));
    *sid_sti = bit_at(payload, kAmrnbSidBits);
    *sid_mode = 0;
    // The mode indication is stored LSB first; bits 1, 0, 1 after STI give mode 5.
    for (int b = 0; b < 3; ++b) *sid_mode |= bit_at(payload, kAmrnbSidBits + 1 + b) << b;
}

int zq_amrnb_storage_pack(Mode mode, const int16_t *serial, RXFrameType frame_type, uint8_t *frame)
{
    // Zeroing is needed because set_bit only ORs, and it also pads the last payload byte with zero
    // bits.
    std::memset(frame, 0, kAmrnbStorageFrameMax);
    uint8_t *payload = frame + 1;
    const bool speech_mode = mode >= MR475 && mode <= MR122;
    switch (frame_type) {
    case RX_SPEECH_GOOD:
    case RX_SPEECH_DEGRADED:
    case RX_SPEECH_BAD: {
        // The mode indexes kAmrnbModeTables, so it must be a speech mode here.
        if (!speech_mode) return -1;
        const zq_amrnb_mode_table_t &table = kAmrnbModeTables[mode];
        frame[0] = header_byte(mode, frame_type == RX_SPEECH_BAD ? 0 : 1);
        for (int i = 0; i < table.bits; ++i) set_bit(payload, i, serial[table.order[i]] & 1);
        return 0;
    }
    case RX_SID_FIRST:
    case RX_SID_UPDATE:
    case RX_SID_BAD:
        if (!speech_mode) return -1;
        frame[0] = header_byte(kAmrnbFrameTypeSid, frame_type == RX_SID_BAD ? 0 : 1);
        for (int i = 0; i < kAmrnbSidBits; ++i) set_bit(payload, i, serial[i] & 1);
        // STI is 0 for SID_FIRST and 1 for the update and bad SID types.
        set_bit(payload, kAmrnbSidBits, frame_type != RX_SID_FIRST);
        for (int b = 0; b < 3; ++b) set_bit(payload, kAmrnbSidBits + 1 + b, (mode >> b) & 1);
        return 0;
    case RX_ONSET:
    // Frame type 15 has 0 payload bytes, so the frame is the single header byte, with Q 1.
    case RX_NO_DATA: frame[0] = header_byte(kAmrnbFrameTypeNoData, 1); return 0;
    default: return -1;
    }
}
