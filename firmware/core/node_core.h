/* The node's protocol logic in plain C99: what a node does with each packet
 * addressed to it and what its scan packets carry. Shared by the firmware and
 * the desktop node telk-node, so the two cannot answer differently. No I/O,
 * no clock, no allocation; docs/node.md describes every answer. */
#ifndef TELK_NODE_CORE_H
#define TELK_NODE_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NODE_REGISTER_ROWS 4
#define NODE_REGISTERS_PER_ROW 4
/* Register answers and scan packets carry the command and one row. */
#define NODE_ANSWER_DATA_BYTES (1 + NODE_REGISTERS_PER_ROW)

#define NODE_BROADCAST_ADDRESS 0xFFFFu
#define NODE_EDM_CRC16 4
#define NODE_ACK_POSITIVE 0
#define NODE_ACK_REQUESTED 1
#define NODE_ACK_NEGATIVE 2
#define NODE_CMD_DATA 0

/* Command bytes, the first data byte of a command packet. */
#define NODE_READ_ROW0 16   /* 16..19 read rows 0..3 */
#define NODE_WRITE_ROW0 144 /* 144..147 write rows 0..3 */
#define NODE_PING 128
#define NODE_SET_ADDRESS 160
#define NODE_SCAN_STOP 254
#define NODE_SCAN_START 255

/* A packet whose data bytes live elsewhere, so a receive buffer can be
 * answered in place. data has room for at least NODE_ANSWER_DATA_BYTES and
 * for count bytes. */
typedef struct {
    uint16_t destination;
    uint16_t source;
    uint16_t count;
    uint8_t edm;
    uint8_t ack;
    uint8_t cmd;
    uint8_t* data;
} node_packet;

typedef struct {
    uint16_t address;
    uint8_t registers[NODE_REGISTER_ROWS][NODE_REGISTERS_PER_ROW];
    uint8_t scanning;
    uint16_t scan_target;
    uint8_t scan_value;
} node_core;

/* What node_core_handle did, as bits. */
enum {
    NODE_ANSWER = 1,          /* the packet now holds the answer to send */
    NODE_SCAN_STARTED = 2,    /* the scan period starts counting now */
    NODE_ADDRESS_CHANGED = 4, /* the node's address is new; keep it */
};

void node_core_init(node_core* core, uint16_t address);

/* Acts on one packet seen on the line. When the result has NODE_ANSWER, the
 * packet has been turned into the answer in place. */
unsigned node_core_handle(node_core* core, node_packet* packet);

/* Fills packet (data with room for NODE_ANSWER_DATA_BYTES) with the next scan
 * packet and advances the sample value. Only while scanning. */
void node_core_scan_packet(node_core* core, node_packet* packet);

/* The sample value after value; skips 16..19 because the console files any
 * positive answer whose first byte is a register read into that row. */
uint8_t node_core_next_scan_value(uint8_t value);

#ifdef __cplusplus
}
#endif

#endif
