/* The line format for a node with little RAM: a decoder that unstuffs each
 * byte as it arrives straight into the one content buffer, and an encoder
 * that stuffs from that buffer while sending, so a frame is held only once.
 * Plain C99; docs/line-protocol.md describes the format. */
#ifndef TELK_FRAME_H
#define TELK_FRAME_H

#include <stdint.h>

#include "node_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FRAME_HEADER_BYTES 9
#define FRAME_CRC_BYTES 2
#define FRAME_MAX_DATA_BYTES 512
#define FRAME_MAX_CONTENT_BYTES (FRAME_HEADER_BYTES + FRAME_MAX_DATA_BYTES + FRAME_CRC_BYTES)
#define FRAME_DELIMITER 0x00

uint16_t frame_crc16(const uint8_t* bytes, uint16_t length);

typedef struct {
    uint8_t* content; /* FRAME_MAX_CONTENT_BYTES of room */
    uint16_t used;    /* content bytes so far */
    uint8_t run_left; /* stuffed bytes still due in the current run */
    uint8_t zero_due; /* the current run ends in a zero, unless the frame ends */
    uint8_t started;  /* a byte of this frame has arrived */
    uint8_t broken;   /* overlong or badly stuffed: discarded at the delimiter */
} frame_reader;

typedef enum {
    FRAME_PENDING = 0, /* nothing complete yet */
    FRAME_VALID,       /* the content buffer holds a valid frame */
    FRAME_REJECTED,    /* a frame ended that failed length, format or check */
} frame_result;

void frame_reader_init(frame_reader* reader, uint8_t* content);

/* Takes one line byte. On FRAME_VALID, packet describes the frame (its data
 * pointing into the content buffer) until the next byte is fed. */
frame_result frame_reader_feed(frame_reader* reader, uint8_t byte, node_packet* packet);

/* Writes the header and the check of packet around its data, which must
 * already lie at content + FRAME_HEADER_BYTES. Returns the content length. */
uint16_t frame_build(const node_packet* packet, uint8_t* content);

/* Sends content stuffed and between delimiters, one byte at a time. */
typedef void (*frame_put_byte)(uint8_t byte, void* context);
void frame_send(const uint8_t* content, uint16_t length, frame_put_byte put, void* context);

#ifdef __cplusplus
}
#endif

#endif
