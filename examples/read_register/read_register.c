/* Reads (or writes, then reads back) one register row of a T.E.L.K node
 * through the packet library: the library encodes the request into a line
 * frame, this program writes the frame to the serial device, and hands
 * every byte that comes back to the library until it has decoded the
 * answer.
 *
 *   telk-read-register DEVICE ROW [B1 B2 B3 B4]
 *
 * Prints the request frame as sent and the row from the answer. Exit
 * status: 0 answered, 1 no usable answer, 2 bad command line or device. */
#define _DEFAULT_SOURCE /* cfmakeraw */
#include <telk/telk_api.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

enum { OWN_ADDRESS = 1, NODE_ADDRESS = 4, READ_ROW_0 = 16, WRITE_ROW_0 = 144, ANSWER_TIMEOUT_MS = 2000 };

static int parse_byte(const char* text, int high, int* value)
{
    char* end = NULL;
    long parsed = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || parsed < 0 || parsed > high) return 0;
    *value = (int)parsed;
    return 1;
}

/* 9600 8N1, raw bytes both ways. */
static int open_line(const char* path)
{
    int fd = open(path, O_RDWR | O_NOCTTY);
    struct termios settings;
    if (fd < 0 || tcgetattr(fd, &settings) != 0) return -1;
    cfmakeraw(&settings);
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    settings.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return -1;
    return fd;
}

static int write_all(int fd, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return 0;
        bytes += written;
        count -= (size_t)written;
    }
    return 1;
}

/* Feeds received bytes to the library until it delivers a packet for this
 * station or the line stays quiet too long. */
static int receive_answer(int fd, PacketRecord* answer)
{
    for (;;) {
        struct pollfd line = {fd, POLLIN, 0};
        uint8_t byte;
        if (poll(&line, 1, ANSWER_TIMEOUT_MS) <= 0 || read(fd, &byte, 1) != 1) return 0;
        if (RXByteIn(byte) && GetRXData(answer)) return 1;
    }
}

int main(int argc, char** argv)
{
    int row = 0;
    int values[4] = {0, 0, 0, 0};
    int writing = argc == 7;
    if ((argc != 3 && !writing) || !parse_byte(argv[2], 3, &row)) {
        fprintf(stderr, "usage: %s DEVICE ROW(0..3) [B1 B2 B3 B4]\n", argv[0]);
        return 2;
    }
    for (int i = 0; writing && i < 4; ++i) {
        if (!parse_byte(argv[3 + i], 255, &values[i])) {
            fprintf(stderr, "%s: a register byte is 0..255, not %s\n", argv[0], argv[3 + i]);
            return 2;
        }
    }
    int fd = open_line(argv[1]);
    if (fd < 0) {
        fprintf(stderr, "%s: cannot use %s: %s\n", argv[0], argv[1], strerror(errno));
        return 2;
    }

    /* Records are plain structures owned by the caller; zero them first. */
    TxRequest request;
    memset(&request, 0, sizeof request);
    request.DAD = NODE_ADDRESS;
    request.NDB = 5;
    request.EDM = 4;
    request.ACK = 1;
    request.CMD = 1;
    request.DB[0] = (uint8_t)((writing ? WRITE_ROW_0 : READ_ROW_0) + row);
    for (int i = 0; i < 4; ++i) request.DB[1 + i] = (uint8_t)values[i];

    TxFrame frame;
    SetMyAddress(OWN_ADDRESS);
    if (!SendData(&request) || !GetTXPacket(&frame)) {
        fprintf(stderr, "%s: the library refused the request\n", argv[0]);
        return 1;
    }
    printf("sent:");
    for (int i = 0; i < frame.Length; ++i) printf(" %02X", frame.Data[i]);
    printf("\n");
    if (!write_all(fd, frame.Data, (size_t)frame.Length)) {
        fprintf(stderr, "%s: cannot write to %s: %s\n", argv[0], argv[1], strerror(errno));
        return 2;
    }

    PacketRecord answer;
    if (!receive_answer(fd, &answer)) {
        fprintf(stderr, "%s: no answer from node %d\n", argv[0], NODE_ADDRESS);
        return 1;
    }
    /* ACK 0 is a positive answer; DB[0] repeats the command it answers. */
    if (answer.ACK != 0 || answer.NDB != 5 || answer.DB[0] != request.DB[0]) {
        fprintf(stderr, "%s: node %d refused command %d (ACK %d)\n", argv[0], (int)answer.SAD, request.DB[0],
                answer.ACK);
        return 1;
    }
    printf("node %d row %d: %d %d %d %d\n", (int)answer.SAD, row, answer.DB[1], answer.DB[2], answer.DB[3],
           answer.DB[4]);
    close(fd);
    return 0;
}
