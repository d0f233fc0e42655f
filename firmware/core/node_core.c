/* The node's answers to packets and its scan packets. */
#include "node_core.h"

static int is_read(uint8_t command)
{
    return command >= NODE_READ_ROW0 && command < NODE_READ_ROW0 + NODE_REGISTER_ROWS;
}

static int is_write(uint8_t command)
{
    return command >= NODE_WRITE_ROW0 && command < NODE_WRITE_ROW0 + NODE_REGISTER_ROWS;
}

uint8_t node_core_next_scan_value(uint8_t value)
{
    uint8_t next = (uint8_t)(value + 1u);
    return is_read(next) ? (uint8_t)(NODE_READ_ROW0 + NODE_REGISTER_ROWS) : next;
}

void node_core_init(node_core* core, uint16_t address)
{
    uint8_t row, column;
    core->address = address;
    for (row = 0; row < NODE_REGISTER_ROWS; ++row) {
        for (column = 0; column < NODE_REGISTERS_PER_ROW; ++column) {
            core->registers[row][column] = 0;
        }
    }
    core->scanning = 0;
    core->scan_target = 0;
    core->scan_value = 0;
}

static void copy_row(const uint8_t* row, uint8_t* to)
{
    uint8_t column;
    for (column = 0; column < NODE_REGISTERS_PER_ROW; ++column) {
        to[column] = row[column];
    }
}

/* Carries out a command packet; returns its answer's ACK and further result
 * bits above the low byte. */
static unsigned carry_out_command(node_core* core, node_packet* packet)
{
    uint8_t command;
    if (packet->count == 0) {
        return NODE_ACK_NEGATIVE;
    }
    command = packet->data[0];
    if (is_read(command) || is_write(command)) {
        uint8_t* row = core->registers[(command & 0x7Fu) - NODE_READ_ROW0];
        if (is_write(command)) {
            if (packet->count < NODE_ANSWER_DATA_BYTES) {
                return NODE_ACK_NEGATIVE;
            }
            copy_row(packet->data + 1, row);
        }
        packet->count = NODE_ANSWER_DATA_BYTES;
        copy_row(row, packet->data + 1);
        return NODE_ACK_POSITIVE;
    }
    switch (command) {
    case NODE_SCAN_START:
        core->scanning = 1;
        core->scan_target = packet->source;
        core->scan_value = 0;
        return NODE_ACK_POSITIVE | (NODE_SCAN_STARTED << 8);
    case NODE_SCAN_STOP:
        core->scanning = 0;
        return NODE_ACK_POSITIVE;
    case NODE_PING:
        return NODE_ACK_POSITIVE;
    case NODE_SET_ADDRESS: {
        uint16_t address;
        if (packet->count < 3) {
            return NODE_ACK_NEGATIVE;
        }
        address = (uint16_t)(packet->data[1] | (packet->data[2] << 8));
        if (address == NODE_BROADCAST_ADDRESS) {
            return NODE_ACK_NEGATIVE;
        }
        core->address = address;
        return NODE_ACK_POSITIVE | (NODE_ADDRESS_CHANGED << 8);
    }
    default:
        return NODE_ACK_NEGATIVE;
    }
}

unsigned node_core_handle(node_core* core, node_packet* packet)
{
    int broadcast = packet->destination == NODE_BROADCAST_ADDRESS;
    unsigned outcome;
    uint8_t ack;
    if (packet->destination != core->address && !broadcast) {
        return 0;
    }
    outcome = packet->cmd == NODE_CMD_DATA ? NODE_ACK_POSITIVE : carry_out_command(core, packet);
    ack = (uint8_t)(outcome & 0xFFu);
    outcome >>= 8;
    /* Several nodes answering one broadcast would collide on a shared line,
     * so broadcasts are carried out silently. */
    if (packet->ack != NODE_ACK_REQUESTED || broadcast) {
        return outcome;
    }
    packet->destination = packet->source;
    packet->source = core->address;
    packet->edm = NODE_EDM_CRC16;
    packet->ack = ack;
    return outcome | NODE_ANSWER;
}

void node_core_scan_packet(node_core* core, node_packet* packet)
{
    packet->destination = core->scan_target;
    packet->source = core->address;
    packet->count = NODE_ANSWER_DATA_BYTES;
    packet->edm = NODE_EDM_CRC16;
    packet->ack = NODE_ACK_POSITIVE;
    packet->cmd = NODE_CMD_DATA;
    packet->data[0] = core->scan_value;
    copy_row(core->registers[0], packet->data + 1);
    core->scan_value = node_core_next_scan_value(core->scan_value);
}
