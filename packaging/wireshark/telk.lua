-- Wireshark dissector for the T.E.L.K serial line, as captured by telk-dump,
-- telk-console --capture and telk-extcap: pcapng link type 147 (USER0), one
-- packet per line frame with its delimiters and byte stuffing, or a run of
-- rejected bytes. The line format is docs/line-protocol.md; how to install
-- and filter is docs/wireshark.md.

local telk = Proto("telk", "T.E.L.K serial line")

local BROADCAST = 0xFFFF
local HEADER_BYTES = 9
local CRC_BYTES = 2
local MAX_DATA_BYTES = 512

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
}
telk.fields = {
    f.dad, f.sad, f.ndb, f.edm, f.ack, f.cmd, f.data, f.command, f.row, f.registers, f.value,
    f.crc, f.crc_computed, f.crc_status, f.broadcast, f.stuffed, f.rejected,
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

-- The content between the delimiters, or nil and why not. A code byte k
-- copies k - 1 bytes and, below 0xFF and unless it ends the frame, a zero.
local function unstuff(stuffed)
    local out = {}
    local index, length = 1, #stuffed
    while index <= length do
        local code = stuffed:byte(index)
        if index + code - 1 > length then
            return nil, "bad stuffing: a code byte points past the closing delimiter"
        end
        out[#out + 1] = stuffed:sub(index + 1, index + code - 1)
        index = index + code
        if code < 0xFF and index <= length then
            out[#out + 1] = "\0"
        end
    end
    return table.concat(out)
end

-- Where the frame lies in the packet: an opening delimiter (optional: noise
-- before a frame takes it), the stuffed body, the closing one.
local function find_body(raw)
    local first = 1
    if raw:byte(1) == 0 then first = 2 end
    local last = #raw - 1
    if #raw < 2 or raw:byte(#raw) ~= 0 then
        return nil, "bytes outside a frame: no closing delimiter"
    end
    if last < first then
        return nil, "bytes outside a frame: delimiters only"
    end
    if raw:find("\0", first, true) <= last then
        return nil, "bytes outside a frame: a delimiter inside"
    end
    return first, last
end

local function le16(bytes, index)
    return bytes:byte(index) + 256 * bytes:byte(index + 1)
end

local function reject(pinfo, root, item_range, why, malformed)
    root:add(f.rejected, item_range, why)
    if malformed then root:add_proto_expert_info(e.malformed, "Not a valid frame: " .. why) end
    pinfo.cols.info:append(" [Rejected: " .. why .. "]")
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

function telk.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "TELK"
    local raw = tvb:raw(0, tvb:len())
    local root = tree:add(telk, tvb())
    if #raw == 0 then
        pinfo.cols.info = "Empty packet"
        reject(pinfo, root, tvb(), "no bytes", true)
        return
    end

    local first, last = find_body(raw)
    if not first then
        pinfo.cols.info = string.format("%d bytes outside a frame", #raw)
        reject(pinfo, root, tvb(), last, true)
        return
    end
    root:add(f.stuffed, tvb(first - 1, last - first + 1))

    local content, why = unstuff(raw:sub(first, last))
    if not content then
        pinfo.cols.info = string.format("%d rejected bytes", #raw)
        reject(pinfo, root, tvb(first - 1, last - first + 1), why, true)
        return
    end
    local content_tvb = ByteArray.new(content, true):tvb("Unstuffed content")
    if #content < HEADER_BYTES then
        pinfo.cols.info = string.format("%d rejected bytes", #raw)
        reject(pinfo, root, content_tvb(), "bad length: " .. #content .. " bytes, shorter than a header", true)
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

    pinfo.cols.src = tostring(sad)
    pinfo.cols.dst = broadcast and "Broadcast" or tostring(dad)
    local header_text = string.format("%d → %s, ACK %d", sad, broadcast and "broadcast" or tostring(dad), ack)
    pinfo.cols.info = header_text
    root:append_text(", " .. header_text)
    if broadcast then root:add_proto_expert_info(e.broadcast) end

    if ndb > MAX_DATA_BYTES then
        reject(pinfo, root, content_tvb(4, 2), "NDB " .. ndb .. " above " .. MAX_DATA_BYTES, true)
        return
    end
    if edm ~= 0 and edm ~= 4 then
        reject(pinfo, root, content_tvb(6, 1), "unsupported EDM " .. edm, true)
        return
    end
    local expected = HEADER_BYTES + ndb + (edm == 4 and CRC_BYTES or 0)
    if #content ~= expected then
        -- Show what the bytes there are would mean.
        add_data(root, content_tvb, content, math.min(ndb, #content - HEADER_BYTES), cmd)
        reject(pinfo, root, content_tvb(),
               string.format("bad length: %d content bytes, NDB %d and EDM %d need %d", #content, ndb, edm, expected),
               true)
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
        reject(pinfo, root, content_tvb(crc_at, CRC_BYTES), "bad check", false)
    end
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, telk)
