-- Wireshark dissector for the T.E.L.K serial line, as captured by telk-dump,
-- telk-console --capture and telk-extcap: pcapng link type 147 (USER0), one
-- packet per line frame with its delimiters and byte stuffing, or a run of
-- rejected bytes. The same frames inside TCP, for Decode As: the raw stream
-- of a socket:// line and the Telnet stream of an rfc2217:// one. The line
-- format is docs/line-protocol.md; how to install and filter is
-- docs/wireshark.md.

local telk = Proto("telk", "T.E.L.K serial line")

local BROADCAST = 0xFFFF
local HEADER_BYTES = 9
local CRC_BYTES = 2
local MAX_DATA_BYTES = 512
-- The longest stuffed body (9 + 512 + 2 content bytes, a code byte per
-- started run of 254, plus one) and the longest content.
local MAX_CONTENT_BYTES = HEADER_BYTES + MAX_DATA_BYTES + CRC_BYTES
local MAX_STUFFED_BYTES = MAX_CONTENT_BYTES + math.floor(MAX_CONTENT_BYTES / 254) + 1

-- Lua 5.2 (Wireshark 4.0, 4.2) has bit32; Wireshark's own bit library
-- stands in where it does not.
local bits = bit32 or bit
local band, bxor, lshift, rshift = bits.band, bits.bxor, bits.lshift, bits.rshift

local command_names = {
    [16] = "Read row 0", [17] = "Read row 1", [18] = "Read row 2", [19] = "Read row 3",
    [128] = "Ping",
    [144] = "Write row 0", [145] = "Write row 1", [146] = "Write row 2", [147] = "Write row 3",
    [160] = "Set address",
    [254] = "Scan off", [255] = "Scan on",
}
local edm_names = { [0] = "none", [4] = "CRC-16" }
local ack_names = { [0] = "no answer wanted / done", [1] = "please answer", [2] = "NAK: not done" }
local cmd_names = { [0] = "data packet", [1] = "command packet" }
local check_status_names = { [0] = "Bad", [1] = "Good", [2] = "Not checked (EDM 0)" }

local f = {
    dad = ProtoField.uint16("telk.dad", "Destination address (DAD)", base.DEC),
    sad = ProtoField.uint16("telk.sad", "Source address (SAD)", base.DEC),
    ndb = ProtoField.uint16("telk.ndb", "Number of data bytes (NDB)", base.DEC),
    edm = ProtoField.uint8("telk.edm", "Error detection (EDM)", base.DEC, edm_names),
    ack = ProtoField.uint8("telk.ack", "Acknowledge (ACK)", base.DEC, ack_names),
    cmd = ProtoField.uint8("telk.cmd", "Command mode (CMD)", base.DEC, cmd_names),
    data = ProtoField.bytes("telk.data", "Data bytes (DB)", base.SPACE),
    command = ProtoField.uint8("telk.command", "Command", base.DEC, command_names),
    row = ProtoField.uint8("telk.row", "Register row", base.DEC),
    registers = ProtoField.bytes("telk.registers", "Register bytes", base.SPACE),
    value = ProtoField.uint8("telk.value", "Value", base.DEC),
    crc = ProtoField.uint16("telk.crc", "Check (CRC-16)", base.HEX),
    crc_computed = ProtoField.uint16("telk.crc.computed", "Computed check", base.HEX),
    crc_status = ProtoField.uint8("telk.crc.status", "Check status", base.DEC, check_status_names),
    broadcast = ProtoField.bool("telk.broadcast", "Broadcast"),
    stuffed = ProtoField.bytes("telk.stuffed", "Stuffed content", base.SPACE),
    rejected = ProtoField.string("telk.rejected", "Rejected"),
    reason = ProtoField.string("telk.reason", "Reason"),
}
telk.fields = {
    f.dad, f.sad, f.ndb, f.edm, f.ack, f.cmd, f.data, f.command, f.row, f.registers, f.value,
    f.crc, f.crc_computed, f.crc_status, f.broadcast, f.stuffed, f.rejected, f.reason,
}

local e = {
    bad_check = ProtoExpert.new("telk.crc.bad", "Bad check: the frame is rejected",
                                expert.group.CHECKSUM, expert.severity.WARN),
    malformed = ProtoExpert.new("telk.malformed", "Not a valid frame",
                                expert.group.MALFORMED, expert.severity.ERROR),
    broadcast = ProtoExpert.new("telk.broadcast.sent", "Broadcast: every node carries it out, none answers",
                                expert.group.SEQUENCE, expert.severity.CHAT),
}
telk.experts = { e.bad_check, e.malformed, e.broadcast }

-- CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF), by table.
local crc_table = {}
for byte = 0, 255 do
    local crc = lshift(byte, 8)
    for _ = 1, 8 do
        if band(crc, 0x8000) ~= 0 then
            crc = bxor(lshift(crc, 1), 0x1021)
        else
            crc = lshift(crc, 1)
        end
        crc = band(crc, 0xFFFF)
    end
    crc_table[byte] = crc
end

local function crc16(bytes, first, last)
    local crc = 0xFFFF
    for index = first, last do
        local top = bxor(rshift(crc, 8), bytes:byte(index))
        crc = bxor(band(lshift(crc, 8), 0xFFFF), crc_table[top])
    end
    return crc
end

-- The reasons, in telk-dump's words.
local OUTSIDE = "bytes outside a frame"
local INCOMPLETE = "incomplete frame"
local BAD_STUFFING = "bad stuffing"
local BAD_LENGTH = "bad length"
local NDB_ABOVE = "NDB above " .. MAX_DATA_BYTES
local BAD_EDM = "unsupported EDM"
local BAD_CHECK = "bad check"

-- The content between the delimiters, or nil, the reason and why. A code
-- byte k copies k - 1 bytes and, below 0xFF and unless it ends the frame, a
-- zero.
local function unstuff(stuffed)
    if #stuffed > MAX_STUFFED_BYTES then
        return nil, BAD_LENGTH, #stuffed .. " stuffed bytes, longer than a frame can be"
    end
    local out = {}
    local index, length, size = 1, #stuffed, 0
    while index <= length do
        local code = stuffed:byte(index)
        if index + code - 1 > length then
            return nil, BAD_STUFFING, "a code byte points past the closing delimiter"
        end
        out[#out + 1] = stuffed:sub(index + 1, index + code - 1)
        size = size + code - 1
        index = index + code
        if code < 0xFF and index <= length then
            out[#out + 1] = "\0"
            size = size + 1
        end
        if size > MAX_CONTENT_BYTES then
            return nil, BAD_LENGTH, "more than " .. MAX_CONTENT_BYTES .. " content bytes"
        end
    end
    return table.concat(out)
end

-- Where the frame lies in the packet: an opening delimiter (optional: the
-- bytes before a frame may have taken it), the stuffed body, the closing
-- one. Or nil, the reason and why.
local function find_body(raw)
    local first = 1
    if raw:byte(1) == 0 then first = 2 end
    local last = #raw - 1
    if raw:find("[^\0]", first) == nil then
        return nil, OUTSIDE, "delimiters only"
    end
    if raw:byte(first) == 0 then
        return nil, OUTSIDE, "more than one delimiter before the frame"
    end
    if raw:byte(#raw) ~= 0 then
        return nil, INCOMPLETE, "no closing delimiter"
    end
    if raw:find("\0", first, true) <= last then
        return nil, OUTSIDE, "a delimiter inside"
    end
    return first, last
end

local function le16(bytes, index)
    return bytes:byte(index) + 256 * bytes:byte(index + 1)
end

-- What the chunk being dissected turned out to be, for the station
-- statistics: its line bytes, its reason when rejected, its addresses.
local chunk_outcome = {}

local function reject(pinfo, root, item_range, reason, why, malformed)
    chunk_outcome.reason = chunk_outcome.reason or reason
    local text = why and (reason .. ": " .. why) or reason
    root:add(f.rejected, item_range, text)
    root:add(f.reason, item_range, reason):set_generated()
    if malformed then root:add_proto_expert_info(e.malformed, "Not a valid frame: " .. text) end
    pinfo.cols.info:append(" [Rejected: " .. text .. "]")
end

-- The data bytes: named for register and scan commands and their answers,
-- a value for a data packet.
local function add_data(tree, content_tvb, content, ndb, cmd)
    if ndb == 0 then return "" end
    local data_range = content_tvb(HEADER_BYTES, ndb)
    local data_tree = tree:add(f.data, data_range)
    local first = content:byte(HEADER_BYTES + 1)
    if cmd == 0 then
        data_tree:add(f.value, content_tvb(HEADER_BYTES, 1))
        return "Data " .. first
    end
    data_tree:add(f.command, content_tvb(HEADER_BYTES, 1))
    local is_read = first >= 16 and first <= 19
    local is_write = first >= 144 and first <= 147
    if is_read or is_write then
        local row = is_read and first - 16 or first - 144
        data_tree:add(f.row, content_tvb(HEADER_BYTES, 1), row)
        if ndb >= 5 then data_tree:add(f.registers, content_tvb(HEADER_BYTES + 1, 4)) end
    end
    return command_names[first] or ("Command " .. first)
end

local function dissect_line_chunk(tvb, pinfo, tree)
    pinfo.cols.protocol = "TELK"
    local raw = tvb:raw(0, tvb:len())
    local root = tree:add(telk, tvb())
    if #raw == 0 then
        pinfo.cols.info = "Empty packet"
        reject(pinfo, root, tvb(), OUTSIDE, "no bytes", true)
        return
    end

    local first, last, why = find_body(raw)
    if not first then
        pinfo.cols.info = string.format("%d bytes outside a frame", #raw)
        if last == INCOMPLETE then pinfo.cols.info = string.format("%d bytes of a frame", #raw) end
        reject(pinfo, root, tvb(), last, why, true)
        return
    end
    local opened = first == 2
    -- Bytes that no delimiter opened are a frame only when they have a
    -- whole frame's shape, valid or failing its check alone; anything else
    -- there is noise that ended at the next frame's opening delimiter.
    local function fail(item_range, reason, detail)
        if not opened then
            pinfo.cols.info = string.format("%d bytes outside a frame", #raw)
            reject(pinfo, root, tvb(), OUTSIDE,
                   "no opening delimiter and no whole frame (" .. reason .. (detail and (": " .. detail) or "") .. ")",
                   true)
            return
        end
        reject(pinfo, root, item_range, reason, detail, true)
    end
    root:add(f.stuffed, tvb(first - 1, last - first + 1))

    local content, reason
    content, reason, why = unstuff(raw:sub(first, last))
    if not content then
        pinfo.cols.info = string.format("%d rejected bytes", #raw)
        fail(tvb(first - 1, last - first + 1), reason, why)
        return
    end
    local content_tvb = ByteArray.new(content, true):tvb("Unstuffed content")
    if #content < HEADER_BYTES then
        pinfo.cols.info = string.format("%d rejected bytes", #raw)
        fail(content_tvb(), BAD_LENGTH, #content .. " bytes, shorter than a header")
        return
    end

    local dad, sad = le16(content, 1), le16(content, 3)
    local ndb, edm = le16(content, 5), content:byte(7)
    local ack, cmd = content:byte(8), content:byte(9)
    local broadcast = dad == BROADCAST

    local dad_item = root:add_le(f.dad, content_tvb(0, 2))
    -- Only on broadcasts, so that the filter "telk.broadcast" keeps them.
    if broadcast then
        dad_item:append_text(" (broadcast)")
        root:add(f.broadcast, content_tvb(0, 2), true):set_generated()
    end
    root:add_le(f.sad, content_tvb(2, 2))
    root:add_le(f.ndb, content_tvb(4, 2))
    root:add(f.edm, content_tvb(6, 1))
    root:add(f.ack, content_tvb(7, 1))
    root:add(f.cmd, content_tvb(8, 1))

    chunk_outcome.sad, chunk_outcome.dad = sad, dad
    pinfo.cols.src = tostring(sad)
    pinfo.cols.dst = broadcast and "Broadcast" or tostring(dad)
    local header_text = string.format("%d → %s, ACK %d", sad, broadcast and "broadcast" or tostring(dad), ack)
    pinfo.cols.info = header_text
    root:append_text(", " .. header_text)
    if broadcast then root:add_proto_expert_info(e.broadcast) end

    if ndb > MAX_DATA_BYTES then
        fail(content_tvb(4, 2), NDB_ABOVE, "NDB " .. ndb)
        return
    end
    if edm ~= 0 and edm ~= 4 then
        fail(content_tvb(6, 1), BAD_EDM, "EDM " .. edm)
        return
    end
    local expected = HEADER_BYTES + ndb + (edm == 4 and CRC_BYTES or 0)
    if #content ~= expected then
        -- Show what the bytes there are would mean.
        add_data(root, content_tvb, content, math.min(ndb, #content - HEADER_BYTES), cmd)
        fail(content_tvb(), BAD_LENGTH,
             string.format("%d content bytes, NDB %d and EDM %d need %d", #content, ndb, edm, expected))
        return
    end

    local what = add_data(root, content_tvb, content, ndb, cmd)
    if what ~= "" then
        pinfo.cols.info:prepend(what .. ", ")
        root:append_text(", " .. what)
    end

    if edm ~= 4 then
        root:add(f.crc_status, content_tvb(0, 0), 2):set_generated()
        return
    end
    local crc_at = HEADER_BYTES + ndb
    local received = le16(content, crc_at + 1)
    local computed = crc16(content, 1, crc_at)
    local crc_item = root:add_le(f.crc, content_tvb(crc_at, CRC_BYTES))
    if received == computed then
        crc_item:append_text(" [correct]")
        root:add(f.crc_status, content_tvb(crc_at, CRC_BYTES), 1):set_generated()
    else
        crc_item:append_text(string.format(" [incorrect, should be 0x%04x]", computed))
        root:add(f.crc_computed, content_tvb(crc_at, CRC_BYTES), computed):set_generated()
        root:add(f.crc_status, content_tvb(crc_at, CRC_BYTES), 0):set_generated()
        crc_item:add_proto_expert_info(e.bad_check,
                                       string.format("Bad check 0x%04x, computed 0x%04x: the frame is rejected",
                                                     received, computed))
        reject(pinfo, root, content_tvb(crc_at, CRC_BYTES), BAD_CHECK, nil, false)
    end
end

-- The chunks of each frame as its last dissection found them, kept only
-- while statistics are open and until they have counted them.
local chunks_by_frame = {}
local station_listeners = 0

-- Gives the chunk's text for the Info column.
local function dissect_chunk(chunk_tvb, pinfo, tree)
    chunk_outcome = { bytes = chunk_tvb:len() }
    dissect_line_chunk(chunk_tvb, pinfo, tree)
    local chunks = chunks_by_frame[pinfo.number]
    if chunks then chunks[#chunks + 1] = chunk_outcome end
    return tostring(pinfo.cols.info)
end

-- A segment may carry several frames: each one's text, in line order.
local function show_chunk_texts(pinfo, texts)
    if #texts > 1 then pinfo.cols.info = table.concat(texts, " | ") end
end

local function begin_frame(pinfo)
    if station_listeners > 0 then chunks_by_frame[pinfo.number] = {} end
end

function telk.dissector(tvb, pinfo, tree)
    begin_frame(pinfo)
    dissect_chunk(tvb, pinfo, tree)
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, telk)

-- Inside TCP the line's bytes come as a stream: cut into chunks as a
-- receiver reads them (an optional opening delimiter, the bytes up to the
-- next delimiter, that delimiter); a chunk still open at the end of a
-- segment waits for the next one.

local telk_tcp = Proto("telk_tcp", "T.E.L.K over TCP (socket://)")
local telk_telnet = Proto("telk_telnet", "T.E.L.K over Telnet, RFC 2217 (rfc2217://)")

local IAC, SB, SE = 255, 250, 240
local COM_PORT = 44
local telnet_command_names = {
    [240] = "SE", [241] = "NOP", [242] = "Data mark", [243] = "Break", [244] = "Interrupt process",
    [245] = "Abort output", [246] = "Are you there", [247] = "Erase character", [248] = "Erase line",
    [249] = "Go ahead", [250] = "SB", [251] = "WILL", [252] = "WONT", [253] = "DO", [254] = "DONT",
}
local telnet_option_names = { [0] = "Binary transmission", [1] = "Echo", [3] = "Suppress go ahead",
                              [44] = "COM port control" }
local com_port_names = {
    [0] = "SIGNATURE", [1] = "SET-BAUDRATE", [2] = "SET-DATASIZE", [3] = "SET-PARITY", [4] = "SET-STOPSIZE",
    [5] = "SET-CONTROL", [6] = "NOTIFY-LINESTATE", [7] = "NOTIFY-MODEMSTATE", [8] = "FLOWCONTROL-SUSPEND",
    [9] = "FLOWCONTROL-RESUME", [10] = "SET-LINESTATE-MASK", [11] = "SET-MODEMSTATE-MASK", [12] = "PURGE-DATA",
}
-- The server answers with the same command plus 100.
for code = 0, 12 do com_port_names[code + 100] = com_port_names[code] .. " (server)" end

local tf = {
    command = ProtoField.uint8("telk_telnet.command", "Telnet command", base.DEC, telnet_command_names),
    option = ProtoField.uint8("telk_telnet.option", "Telnet option", base.DEC, telnet_option_names),
    com_port = ProtoField.uint8("telk_telnet.comport", "COM port command", base.DEC, com_port_names),
    baud_rate = ProtoField.uint32("telk_telnet.comport.baudrate", "Bit rate", base.DEC),
    value = ProtoField.uint8("telk_telnet.comport.value", "Value", base.DEC),
    escaped = ProtoField.uint16("telk_telnet.escaped", "Doubled IAC bytes undone", base.DEC),
}
telk_telnet.fields = { tf.command, tf.option, tf.com_port, tf.baud_rate, tf.value, tf.escaped }

-- The chunks in data (a string), as first and last index; and the index
-- of a chunk still open at the end, or nil.
local function cut_chunks(data)
    local chunks = {}
    local at, length = 1, #data
    while at <= length do
        -- Surplus delimiters are nothing; the last of a run opens a frame,
        -- also when the frame comes in the next segment.
        while at < length and data:byte(at) == 0 and data:byte(at + 1) == 0 do at = at + 1 end
        local closing = data:find("\0", data:byte(at) == 0 and at + 1 or at, true)
        if not closing then return chunks, at end
        chunks[#chunks + 1] = { at, closing }
        at = closing + 1
    end
    return chunks, nil
end

function telk_tcp.dissector(tvb, pinfo, tree)
    begin_frame(pinfo)
    local data = tvb:raw(0, tvb:len())
    local chunks, open_at = cut_chunks(data)
    local texts = {}
    for _, chunk in ipairs(chunks) do
        texts[#texts + 1] = dissect_chunk(tvb(chunk[1] - 1, chunk[2] - chunk[1] + 1):tvb(), pinfo, tree)
    end
    show_chunk_texts(pinfo, texts)
    if open_at then
        pinfo.desegment_offset = open_at - 1
        pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
    end
    if #chunks == 0 then
        pinfo.cols.protocol = "TELK"
        pinfo.cols.info = open_at and "Part of a frame" or "Delimiters"
    end
    return tvb:len()
end

-- One Telnet element starting at raw index at: its kind ("data", "command",
-- "sub"), the index after it, and for data the byte; nil when the segment
-- ends inside it.
local function telnet_element(raw, at)
    local byte = raw:byte(at)
    if byte ~= IAC then return "data", at + 1, byte end
    local command = raw:byte(at + 1)
    if not command then return nil end
    if command == IAC then return "data", at + 2, IAC end
    if command >= 251 and command <= 254 then
        if at + 2 > #raw then return nil end
        return "command", at + 3
    end
    if command ~= SB then return "command", at + 2 end
    local search = at + 2
    while true do
        local iac = raw:find("\255", search, true)
        if not iac or iac == #raw then return nil end
        if raw:byte(iac + 1) == SE then return "sub", iac + 2 end
        search = iac + 2
    end
end

-- A subnegotiation's bytes between IAC SB and IAC SE, doubled IACs undone.
local function add_subnegotiation(tree, tvb, first, after)
    local range = tvb(first - 1, after - first)
    local raw = range:raw():gsub("\255\255", "\255")
    local option = raw:byte(3)
    local sub_tree = tree:add(telk_telnet, range, "Subnegotiation")
    sub_tree:add(tf.command, tvb(first, 1))
    sub_tree:add(tf.option, tvb(first + 1, 1))
    if option ~= COM_PORT or #raw < 6 then return end
    local command = raw:byte(4)
    sub_tree:add(tf.com_port, tvb(first + 2, 1))
    sub_tree:append_text(": " .. (com_port_names[command] or ("COM port command " .. command)))
    local value = raw:sub(5, #raw - 2)
    local value_range = tvb(first + 3, after - first - 5)
    if (command == 1 or command == 101) and #value == 4 then
        sub_tree:add(tf.baud_rate, value_range, value:byte(1) * 16777216 + value:byte(2) * 65536 +
                                                value:byte(3) * 256 + value:byte(4))
    elseif #value == 1 then
        sub_tree:add(tf.value, value_range, value:byte(1))
    end
end

function telk_telnet.dissector(tvb, pinfo, tree)
    begin_frame(pinfo)
    local raw = tvb:raw(0, tvb:len())
    -- The line's bytes, and where each began in the segment.
    local data, origin, elements = {}, {}, {}
    local at = 1
    local stopped_at
    while at <= #raw do
        local kind, after, byte = telnet_element(raw, at)
        if not kind then stopped_at = at break end
        if kind == "data" then
            data[#data + 1] = string.char(byte)
            origin[#data] = at
        else
            elements[#elements + 1] = { kind, at, after }
        end
        at = after
    end
    data = table.concat(data)
    local chunks, open_at = cut_chunks(data)
    -- Everything from the open chunk (or the cut element) on is shown with
    -- the segment that completes it.
    local cut = #raw + 1
    if open_at then cut = origin[open_at] end
    if stopped_at and stopped_at < cut then cut = stopped_at end

    pinfo.cols.protocol = "TELK"
    local root = tree:add(telk_telnet, tvb())
    local escaped = 0
    for index = 1, #data do
        if origin[index] < cut and raw:byte(origin[index]) == IAC then escaped = escaped + 1 end
    end
    root:add(tf.escaped, escaped):set_generated()
    for _, element in ipairs(elements) do
        local kind, first, after = element[1], element[2], element[3]
        if first < cut then
            if kind == "sub" then
                add_subnegotiation(root, tvb, first, after)
            else
                local command_tree = root:add(telk_telnet, tvb(first - 1, after - first), "Command")
                command_tree:add(tf.command, tvb(first, 1))
                if after - first == 3 then command_tree:add(tf.option, tvb(first + 1, 1)) end
            end
        end
    end
    local texts = {}
    for _, chunk in ipairs(chunks) do
        local bytes = data:sub(chunk[1], chunk[2])
        texts[#texts + 1] = dissect_chunk(ByteArray.new(bytes, true):tvb("Line bytes"), pinfo, tree)
    end
    show_chunk_texts(pinfo, texts)
    if #chunks == 0 then pinfo.cols.info = "Telnet" end
    if cut <= #raw then
        pinfo.desegment_offset = cut - 1
        pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
    end
    return tvb:len()
end

local tcp_ports = DissectorTable.get("tcp.port")
tcp_ports:add_for_decode_as(telk_tcp)
tcp_ports:add_for_decode_as(telk_telnet)

-- Per-station statistics: valid frames and their line bytes per SAD → DAD
-- pair, rejected chunks and bytes per reason. tshark -z telk,stations[,FILTER]
-- prints the table at the end; Statistics → T.E.L.K Stations shows it.

local function new_tally()
    return { pairs = {}, rejected = {} }
end

local function count_frame(tally, chunks)
    for _, chunk in ipairs(chunks) do
        local table_of, key
        if chunk.reason then
            table_of, key = tally.rejected, chunk.reason
        elseif chunk.sad then
            table_of, key = tally.pairs, chunk.sad * 65536 + chunk.dad
        end
        if table_of then
            local entry = table_of[key] or { count = 0, bytes = 0 }
            entry.count = entry.count + 1
            entry.bytes = entry.bytes + chunk.bytes
            table_of[key] = entry
        end
    end
end

local function sorted_keys(of)
    local keys = {}
    for key in pairs(of) do keys[#keys + 1] = key end
    table.sort(keys)
    return keys
end

local RULE = string.rep("=", 56)

local function tally_text(tally, filter)
    local lines = { RULE, "T.E.L.K stations", "Filter: " .. (filter or "<none>"), "",
                    string.format("%-28s %12s %12s", "SAD -> DAD", "Frames", "Bytes") }
    for _, key in ipairs(sorted_keys(tally.pairs)) do
        local entry = tally.pairs[key]
        local pair = string.format("%d -> %d", math.floor(key / 65536), key % 65536)
        lines[#lines + 1] = string.format("%-28s %12d %12d", pair, entry.count, entry.bytes)
    end
    lines[#lines + 1] = ""
    lines[#lines + 1] = string.format("%-28s %12s %12s", "Rejected", "Chunks", "Bytes")
    for _, reason in ipairs(sorted_keys(tally.rejected)) do
        local entry = tally.rejected[reason]
        lines[#lines + 1] = string.format("%-28s %12d %12d", reason, entry.count, entry.bytes)
    end
    lines[#lines + 1] = RULE
    return table.concat(lines, "\n") .. "\n"
end

-- A listener on the frames that carry the line, counting into a tally;
-- show(text) gets the table whenever Wireshark redraws.
local function station_listener(filter, show)
    local tally = new_tally()
    station_listeners = station_listeners + 1
    local listener = Listener.new(nil, filter and ("telk && (" .. filter .. ")") or "telk")
    function listener.packet(pinfo)
        local chunks = chunks_by_frame[pinfo.number]
        if chunks then count_frame(tally, chunks) end
        chunks_by_frame[pinfo.number] = nil
    end
    function listener.draw() show(tally_text(tally, filter)) end
    function listener.reset() tally = new_tally() end
    return listener
end

register_stat_cmd_arg("telk,stations", function(argument)
    local filter = argument:match("^telk,stations,(.+)$")
    station_listener(filter, function(text) io.write(text) end)
end)

if gui_enabled() then
    register_menu("T.E.L.K/Stations", function()
        local window = TextWindow.new("T.E.L.K stations")
        local listener = station_listener(nil, function(text) window:set(text) end)
        window:set_atclose(function()
            listener:remove()
            station_listeners = station_listeners - 1
        end)
        retap_packets()
    end, MENU_STAT_GENERIC)
end
