/* The T.E.L.K reference node: answers the console's requests and sends scan
 * packets, on an ATmega328P at 16 MHz. The one content buffer holds the frame
 * being received and, once it is complete, its answer. */
#include <stdint.h>

#include "board.h"
#include "frame.h"
#include "node_core.h"

#ifndef NODE_ADDRESS
#define NODE_ADDRESS 4
#endif
#ifndef NODE_SCAN_PERIOD_MS
#define NODE_SCAN_PERIOD_MS 100
#endif
/* Later than this, a scan starts a new period rather than catching up. */
#define SCAN_CATCH_UP_MS (3 * NODE_SCAN_PERIOD_MS)

static uint8_t content[FRAME_MAX_CONTENT_BYTES];
/* A scan packet can fall due while a request is half received. */
static uint8_t scan_content[FRAME_HEADER_BYTES + NODE_ANSWER_DATA_BYTES + FRAME_CRC_BYTES];

static void put_byte(uint8_t byte, void* context)
{
    (void)context;
    board_send(byte);
}

static void send_packet(const node_packet* packet, uint8_t* buffer)
{
    uint16_t length = frame_build(packet, buffer);
    frame_send(buffer, length, put_byte, 0);
}

int main(void)
{
    node_core core;
    frame_reader reader;
    node_packet packet;
    uint16_t next_scan = 0;

    board_init();
    node_core_init(&core, board_load_address(NODE_ADDRESS));
    frame_reader_init(&reader, content);

    for (;;) {
        uint8_t byte;
        while (board_receive(&byte)) {
            unsigned outcome;
            if (frame_reader_feed(&reader, byte, &packet) != FRAME_VALID) {
                continue;
            }
            outcome = node_core_handle(&core, &packet);
            if (outcome & NODE_SCAN_STARTED) {
                next_scan = (uint16_t)(board_millis() + NODE_SCAN_PERIOD_MS);
            }
            if (outcome & NODE_ADDRESS_CHANGED) {
                board_store_address(core.address);
            }
            if (outcome & NODE_ANSWER) {
                send_packet(&packet, content);
            }
        }
        if (core.scanning) {
            uint16_t now = board_millis();
            int16_t late = (int16_t)(now - next_scan);
            if (late >= 0) {
                node_packet scan;
                scan.data = scan_content + FRAME_HEADER_BYTES;
                node_core_scan_packet(&core, &scan);
                send_packet(&scan, scan_content);
                next_scan =
                    (uint16_t)(late > SCAN_CATCH_UP_MS ? now + NODE_SCAN_PERIOD_MS : next_scan + NODE_SCAN_PERIOD_MS);
            }
        }
        board_idle();
    }
}
