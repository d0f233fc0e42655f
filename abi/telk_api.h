/* The packet library's C entry points: the whole contract between the
 * console and libtelk.so.
 *
 * Ownership: every record is owned by the caller. The library reads or
 * fills a record only during the call that hands it over, keeps no pointer
 * to it, and never reads or writes outside its sizeof().
 *
 * Threading: the library has no thread of its own and never calls back;
 * it does work only inside a call. It takes no lock and is not reentrant:
 * each station is used by one thread at a time. Stations share nothing, so
 * different threads may each use a station of their own at the same time.
 *
 * State: the calls without a station act on the default station, made when
 * the library is loaded. Every user of those calls in the process shares
 * its address, its queues and its statistics, so two such users see each
 * other's packets and each takes packets from the other's queues. A user
 * that needs a line of its own makes a station with TelkStationCreate and
 * passes it to the TelkStation* calls, which behave exactly as the calls of
 * the same name without the prefix, on that station alone.
 *
 * Queues: a request finding the transmit queue full is refused (SendData
 * returns 0). A received packet finding the receive or monitor queue full is
 * dropped and counted in UnshownCount; so is the monitor copy made by
 * GetTXPacket. A caller that must lose nothing hands over bytes only while
 * it knows there is room, counting the frames RXByteIn reports against
 * these sizes.
 *
 * Results are 16-bit. For the three Get*Packet/Data calls, nonzero means the
 * record now holds one more item; zero means nothing was waiting and the
 * record is left untouched. Truth-valued results are 1 or 0. */
#ifndef TELK_API_H
#define TELK_API_H

#include "telk_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TELK_EXPORT __attribute__((visibility("default")))

/* How many items each of the station's queues holds. */
#define TELK_TRANSMIT_QUEUE_SIZE 64
#define TELK_RECEIVE_QUEUE_SIZE 256
#define TELK_MONITOR_QUEUE_SIZE 256

/* The byte that opens and closes every frame: the only one whose arrival
 * can complete a frame. */
#define TELK_FRAME_DELIMITER 0x00

/* Major version in the low byte, minor in the high byte. */
TELK_EXPORT int16_t DLLVersion(void);

/* Sets this station's own address: the source of every frame sent and the
 * destination that picks the packets delivered by GetRXData. Values are
 * taken as unsigned 16-bit (0..65535). Returns 1. */
TELK_EXPORT int16_t SetMyAddress(int16_t address);

/* Takes everything it needs from *request during the call and queues one
 * frame. Returns 1 when queued; 0 when request is NULL, the request cannot
 * travel (DAD outside 0..65535, NDB outside 0..512, unsupported EDM) or the
 * transmit queue is full. Nothing is queued on 0. */
TELK_EXPORT int16_t SendData(const TxRequest* request);

/* Moves the oldest queued frame into *frame (Length 1..1042, Data beyond
 * Length zeroed). Also puts a copy of the packet on the monitor queue and
 * counts it as transmitted. */
TELK_EXPORT int16_t GetTXPacket(TxFrame* frame);

/* Feeds one received line byte. Only the low 8 bits of value are used, so
 * any value is accepted. Returns 1 when this byte completed a valid frame. */
TELK_EXPORT int16_t RXByteIn(int16_t value);

/* Feeds up to count received line bytes from bytes[0] on, in order, as that
 * many RXByteIn calls would, and returns how many it took. It takes fewer
 * than count only to lose nothing: it stops before a delimiter (0x00, the
 * only byte that can complete a frame) while the receive or the monitor
 * queue is full, and then takes nothing more until the caller has taken
 * packets out of that queue and hands over the rest again. A caller of
 * RXBytesIn therefore empties both queues, also one it has no use for.
 * Returns 0 when bytes is NULL or count is below 1. Packets it completes
 * are stamped and counted exactly as RXByteIn's are. */
TELK_EXPORT int16_t RXBytesIn(const uint8_t* bytes, int16_t count);

/* Oldest valid packet addressed to this station (or to broadcast). DB bytes
 * beyond NDB are zero. */
TELK_EXPORT int16_t GetRXData(PacketRecord* packet);

/* Oldest packet seen on the line or handed out by GetTXPacket. */
TELK_EXPORT int16_t GetSPYData(PacketRecord* packet);

/* Move up to capacity of the oldest packets into packets[0] onwards, oldest
 * first, as that many GetRXData (GetSPYData) calls would, and return how
 * many they moved. Records beyond that count are left untouched. Return 0
 * when packets is NULL or capacity is below 1. */
TELK_EXPORT int16_t GetRXDataBatch(PacketRecord* packets, int16_t capacity);
TELK_EXPORT int16_t GetSPYDataBatch(PacketRecord* packets, int16_t capacity);

/* Fills every counter and Since. Returns 1 (0 for NULL). */
TELK_EXPORT int16_t GetStatistics(LinkStatistics* statistics);

/* A station of the caller's own: an address, the three queues, a decoder and
 * statistics, apart from the default station and from every other one. */
typedef struct TelkStation TelkStation;

/* Makes a station with address 0, empty queues and statistics counting from
 * now. Returns NULL when memory runs out. The caller owns it and frees it
 * with TelkStationFree. */
TELK_EXPORT TelkStation* TelkStationCreate(void);

/* Frees a station from TelkStationCreate, with whatever its queues hold.
 * NULL does nothing. The station must not be used again. */
TELK_EXPORT void TelkStationFree(TelkStation* station);

/* The calls above on station. Each returns 0, and touches no record, when
 * station is NULL; otherwise it returns what the call of the same name
 * returns for the default station. */
TELK_EXPORT int16_t TelkStationSetMyAddress(TelkStation* station, int16_t address);
TELK_EXPORT int16_t TelkStationSendData(TelkStation* station, const TxRequest* request);
TELK_EXPORT int16_t TelkStationGetTXPacket(TelkStation* station, TxFrame* frame);
TELK_EXPORT int16_t TelkStationRXByteIn(TelkStation* station, int16_t value);
TELK_EXPORT int16_t TelkStationRXBytesIn(TelkStation* station, const uint8_t* bytes, int16_t count);
TELK_EXPORT int16_t TelkStationGetRXData(TelkStation* station, PacketRecord* packet);
TELK_EXPORT int16_t TelkStationGetSPYData(TelkStation* station, PacketRecord* packet);
TELK_EXPORT int16_t TelkStationGetRXDataBatch(TelkStation* station, PacketRecord* packets, int16_t capacity);
TELK_EXPORT int16_t TelkStationGetSPYDataBatch(TelkStation* station, PacketRecord* packets, int16_t capacity);
TELK_EXPORT int16_t TelkStationGetStatistics(TelkStation* station, LinkStatistics* statistics);

/* The codec alone, with no station: these calls touch nothing but the
 * records and buffers handed over, so any thread may make them at any time,
 * also while a station is in use. */

/* The longest stuffed body of a frame: the bytes between its delimiters. */
#define TELK_MAX_STUFFED_BYTES 526

/* Writes the line frame of *packet (DAD, SAD, NDB, DB[0..NDB), EDM, ACK,
 * CMD; Time and reserved are ignored), both delimiters included, into
 * frame[0..capacity). Returns its length (12..528); 0 when packet or frame
 * is NULL, DAD or SAD lies outside 0..65535, NDB outside 0..512, EDM is
 * neither 0 nor 4, or the frame is longer than capacity. Nothing is written
 * on 0. */
TELK_EXPORT int16_t TelkEncodeFrame(const PacketRecord* packet, uint8_t* frame, int16_t capacity);

/* Why a chunk of received bytes is no frame. A chunk is what the line holds
 * between two frames: an optional opening delimiter, the stuffed body and
 * the closing delimiter. A chunk without an opening delimiter (its opening
 * one closed the frame before) is a frame only when it has a whole frame's
 * shape; anything else there is bytes outside a frame. Checked in the order
 * a receiver finds out; the first reason found is the result. */
#define TELK_CHUNK_FRAME 0          /* a valid frame */
#define TELK_CHUNK_OUTSIDE_FRAME 1  /* delimiters only, empty, more than one chunk, or noise */
#define TELK_CHUNK_INCOMPLETE 2     /* no closing delimiter: the frame was still arriving */
#define TELK_CHUNK_BAD_LENGTH 3     /* content not 9 + NDB (+ 2 for EDM 4) bytes, or too long */
#define TELK_CHUNK_BAD_STUFFING 4   /* a code byte points past the closing delimiter */
#define TELK_CHUNK_NDB_ABOVE_LIMIT 5
#define TELK_CHUNK_UNSUPPORTED_EDM 6
#define TELK_CHUNK_BAD_CHECK 7      /* the CRC-16 of EDM 4 does not match */

/* The reason bytes[0..count) is no frame, one of TELK_CHUNK_*. NULL bytes
 * or count below 1 is the empty chunk. For TELK_CHUNK_FRAME, when packet
 * is not NULL, fills *packet with the frame's fields (DB beyond NDB zero,
 * Time 0); for any other result *packet is left untouched. */
TELK_EXPORT int16_t TelkChunkFault(const uint8_t* bytes, int32_t count, PacketRecord* packet);

#ifdef __cplusplus
}
#endif

#endif
