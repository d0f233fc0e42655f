/* Streaming frame decoder and encoder for the node. */
#include "frame.h"

#ifdef __AVR__
#include <util/crc16.h>
#endif

uint16_t frame_crc16(const uint8_t* bytes, uint16_t length)
{
    uint16_t crc = 0xFFFFu;
    uint16_t i;
    for (i = 0; i < length; ++i) {
#ifdef __AVR__
        /* avr-libc's hand-written step for the same polynomial, MSB first. */
        crc = _crc_xmodem_update(crc, bytes[i]);
#else
        /* Byte-wise form of the bit-by-bit loop in docs/line-protocol.md:
         * the polynomial's taps as shifts, no table. */
        crc = (uint16_t)((crc >> 8) | (crc << 8));
        crc ^= bytes[i];
        crc ^= (uint16_t)((crc & 0xFFu) >> 4);
        crc ^= (uint16_t)(crc << 12);
        crc ^= (uint16_t)((crc & 0xFFu) << 5);
#endif
    }
    return crc;
}

static uint16_t read16(const uint8_t* at) { return (uint16_t)(at[0] | (at[1] << 8)); }

static void write16(uint8_t* at, uint16_t value)
{
    at[0] = (uint8_t)(value & 0xFFu);
    at[1] = (uint8_t)(value >> 8);
}

void frame_reader_init(frame_reader* reader, uint8_t* content)
{
    reader->content = content;
    reader->used = 0;
    reader->run_left = 0;
    reader->zero_due = 0;
    reader->started = 0;
    reader->broken = 0;
}

static void append(frame_reader* reader, uint8_t byte)
{
    if (reader->used >= FRAME_MAX_CONTENT_BYTES) {
        reader->broken = 1;
        return;
    }
    reader->content[reader->used++] = byte;
}

static frame_result check_frame(const frame_reader* reader, node_packet* packet)
{
    const uint8_t* content = reader->content;
    uint16_t check_bytes;
    if (reader->broken || reader->run_left != 0 || reader->used < FRAME_HEADER_BYTES) {
        return FRAME_REJECTED;
    }
    packet->destination = read16(content);
    packet->source = read16(content + 2);
    packet->count = read16(content + 4);
    packet->edm = content[6];
    packet->ack = content[7];
    packet->cmd = content[8];
    packet->data = reader->content + FRAME_HEADER_BYTES;
    if (packet->edm != 0 && packet->edm != NODE_EDM_CRC16) {
        return FRAME_REJECTED;
    }
    check_bytes = packet->edm == NODE_EDM_CRC16 ? FRAME_CRC_BYTES : 0;
    if (packet->count > FRAME_MAX_DATA_BYTES || reader->used != FRAME_HEADER_BYTES + packet->count + check_bytes) {
        return FRAME_REJECTED;
    }
    if (check_bytes != 0) {
        uint16_t covered = (uint16_t)(FRAME_HEADER_BYTES + packet->count);
        if (frame_crc16(content, covered) != read16(content + covered)) {
            return FRAME_REJECTED;
        }
    }
    return FRAME_VALID;
}

frame_result frame_reader_feed(frame_reader* reader, uint8_t byte, node_packet* packet)
{
    frame_result result;
    if (byte == FRAME_DELIMITER) {
        /* Two delimiters in a row are an empty frame: nothing. */
        if (!reader->started) {
            return FRAME_PENDING;
        }
        result = check_frame(reader, packet);
        frame_reader_init(reader, reader->content);
        return result;
    }
    reader->started = 1;
    if (reader->broken) {
        return FRAME_PENDING;
    }
    if (reader->run_left == 0) {
        /* A code byte: the zero that ended the previous run is only known to
         * be content now that more follows. */
        if (reader->zero_due) {
            append(reader, 0);
        }
        reader->run_left = (uint8_t)(byte - 1u);
        reader->zero_due = byte != 0xFFu;
        return FRAME_PENDING;
    }
    append(reader, byte);
    --reader->run_left;
    return FRAME_PENDING;
}

uint16_t frame_build(const node_packet* packet, uint8_t* content)
{
    uint16_t covered = (uint16_t)(FRAME_HEADER_BYTES + packet->count);
    write16(content, packet->destination);
    write16(content + 2, packet->source);
    write16(content + 4, packet->count);
    content[6] = packet->edm;
    content[7] = packet->ack;
    content[8] = packet->cmd;
    if (packet->edm != NODE_EDM_CRC16) {
        return covered;
    }
    write16(content + covered, frame_crc16(content, covered));
    return (uint16_t)(covered + FRAME_CRC_BYTES);
}

void frame_send(const uint8_t* content, uint16_t length, frame_put_byte put, void* context)
{
    uint16_t start = 0;
    put(FRAME_DELIMITER, context);
    for (;;) {
        /* One run: up to 254 non-zero bytes, ended by a zero or the end. */
        uint16_t end = start;
        uint16_t i;
        while (end < length && content[end] != 0 && (uint16_t)(end - start) < 254u) {
            ++end;
        }
        put((uint8_t)(end - start + 1u), context);
        for (i = start; i < end; ++i) {
            put(content[i], context);
        }
        if ((uint16_t)(end - start) == 254u) {
            /* A full run carries no zero; whatever follows starts a new run,
             * even when nothing does. */
            start = end;
        } else if (end == length) {
            break;
        } else {
            start = (uint16_t)(end + 1u);
        }
    }
    put(FRAME_DELIMITER, context);
}
