/* Fixed-layout records exchanged between the console and the packet
 * library. This header is the binary contract: both sides include it, and
 * every offset and size is checked at compile time. Usable from C and C++.
 * Data-byte arrays are zero-based here: DB(1) on the wire of the records is
 * DB[0] in code. */
#ifndef TELK_RECORDS_H
#define TELK_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { TELK_MAX_DATA_BYTES = 512, TELK_MAX_FRAME_BYTES = 1042 };

/* One packet to be sent. There is no source field: the library uses the
 * address registered with SetMyAddress. */
typedef struct TxRequest {
    int32_t DAD;
    uint8_t DB[TELK_MAX_DATA_BYTES];
    int16_t NDB;
    uint8_t EDM;
    uint8_t ACK;
    uint8_t CMD;
    uint8_t reserved[3];
} TxRequest;

/* One decoded packet, for this station or seen on the line. */
typedef struct PacketRecord {
    int32_t DAD;
    int32_t SAD;
    uint8_t DB[TELK_MAX_DATA_BYTES];
    int16_t NDB;
    uint8_t EDM;
    uint8_t ACK;
    uint8_t CMD;
    uint8_t reserved[3];
    double Time; /* day-count date: days since 1899-12-30, time of day as fraction */
} PacketRecord;

typedef struct LinkStatistics {
    int32_t RejectedPackets;
    int32_t TransmittedPackets;
    int32_t ReceivedPackets;
    int32_t TotalPackets;
    int32_t RejectedBytes;
    int32_t UnshownCount;
    int32_t ReceivedBytes;
    int32_t TotalBytes;
    double Since;
} LinkStatistics;

/* One finished line frame; Data[0] goes out first. */
typedef struct TxFrame {
    int16_t Length;
    uint8_t Data[TELK_MAX_FRAME_BYTES];
} TxFrame;

/* DLLVersion's result as stored: low byte first. */
typedef struct VersionWord {
    uint8_t Low;
    uint8_t High;
} VersionWord;

#ifdef __cplusplus
}
#define TELK_STATIC_ASSERT static_assert
#else
#define TELK_STATIC_ASSERT _Static_assert
#endif

TELK_STATIC_ASSERT(sizeof(TxRequest) == 524, "TxRequest size");
TELK_STATIC_ASSERT(offsetof(TxRequest, DAD) == 0, "TxRequest.DAD");
TELK_STATIC_ASSERT(offsetof(TxRequest, DB) == 4, "TxRequest.DB");
TELK_STATIC_ASSERT(offsetof(TxRequest, NDB) == 516, "TxRequest.NDB");
TELK_STATIC_ASSERT(offsetof(TxRequest, EDM) == 518, "TxRequest.EDM");
TELK_STATIC_ASSERT(offsetof(TxRequest, ACK) == 519, "TxRequest.ACK");
TELK_STATIC_ASSERT(offsetof(TxRequest, CMD) == 520, "TxRequest.CMD");

TELK_STATIC_ASSERT(sizeof(PacketRecord) == 536, "PacketRecord size");
TELK_STATIC_ASSERT(offsetof(PacketRecord, DAD) == 0, "PacketRecord.DAD");
TELK_STATIC_ASSERT(offsetof(PacketRecord, SAD) == 4, "PacketRecord.SAD");
TELK_STATIC_ASSERT(offsetof(PacketRecord, DB) == 8, "PacketRecord.DB");
TELK_STATIC_ASSERT(offsetof(PacketRecord, NDB) == 520, "PacketRecord.NDB");
TELK_STATIC_ASSERT(offsetof(PacketRecord, EDM) == 522, "PacketRecord.EDM");
TELK_STATIC_ASSERT(offsetof(PacketRecord, ACK) == 523, "PacketRecord.ACK");
TELK_STATIC_ASSERT(offsetof(PacketRecord, CMD) == 524, "PacketRecord.CMD");
TELK_STATIC_ASSERT(offsetof(PacketRecord, Time) == 528, "PacketRecord.Time");

TELK_STATIC_ASSERT(sizeof(LinkStatistics) == 40, "LinkStatistics size");
TELK_STATIC_ASSERT(offsetof(LinkStatistics, RejectedPackets) == 0, "RejectedPackets");
TELK_STATIC_ASSERT(offsetof(LinkStatistics, TransmittedPackets) == 4, "TransmittedPackets");
TELK_STATIC_ASSERT(offsetof(LinkStatistics, ReceivedPackets) == 8, "ReceivedPackets");
TELK_STATIC_ASSERT(offsetof(LinkStatistics, TotalPackets) == 12, "TotalPackets");
TELK_STATIC_ASSERT(offsetof(LinkStatistics, RejectedBytes) == 16, "RejectedBytes");
TELK_STATIC_ASSERT(offsetof(LinkStatistics, UnshownCount) == 20, "UnshownCount");
TELK_STATIC_ASSERT(offsetof(LinkStatistics, ReceivedBytes) == 24, "ReceivedBytes");
TELK_STATIC_ASSERT(offsetof(LinkStatistics, TotalBytes) == 28, "TotalBytes");
TELK_STATIC_ASSERT(offsetof(LinkStatistics, Since) == 32, "Since");

TELK_STATIC_ASSERT(sizeof(TxFrame) == 1044, "TxFrame size");
TELK_STATIC_ASSERT(offsetof(TxFrame, Length) == 0, "TxFrame.Length");
TELK_STATIC_ASSERT(offsetof(TxFrame, Data) == 2, "TxFrame.Data");

TELK_STATIC_ASSERT(sizeof(VersionWord) == 2, "VersionWord size");
TELK_STATIC_ASSERT(offsetof(VersionWord, Low) == 0, "VersionWord.Low");
TELK_STATIC_ASSERT(offsetof(VersionWord, High) == 1, "VersionWord.High");

#undef TELK_STATIC_ASSERT

#endif
