#!/usr/bin/env python3
"""Writes the seed corpus: messages as tsql and tedious send them, and the program's batches.

Run from anywhere; it rewrites corpus/<target>/seed-* and leaves other files (the inputs of
faults found by fuzzing, named regress-*) alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Captured on loopback (all log in as demo / Secr3t!).
LOGIN_TSQL74 = bytes.fromhex(
    "c700000004000074001000000683f2f8ed25000000000000e003001888ffffff360400005e000200620004006a00070078000400800009009200040096000b00ac000a00c000000002fc00000001c0000000c0000000c00000000000000076006d00640065006d006f0090a5f3a593a582a596a5e2a5b7a55400530051004c003100320037002e0030002e0030002e003100c00000005400440053002d004c00690062007200610072007900750073005f0065006e0067006c006900730068000a0100000001ff")
LOGIN_TSQL71 = bytes.fromhex(
    "b400000001000071001000000683f2f86426000000000000e003000088ffffff36040000560002005a000400620007007000040078000900000000008a000b00a0000a00b400000002fc00000001b4000000b400000076006d00640065006d006f0090a5f3a593a582a596a5e2a5b7a55400530051004c003100320037002e0030002e0030002e0031005400440053002d004c00690062007200610072007900750073005f0065006e0067006c00690073006800")
LOGIN_TEDIOUS = bytes.fromhex(
    "c5000000040000740010000000000000aa26000000000000f000001800000000090400005e000200620004006a0007007800070086000900980004009c000700aa000a00be000000010203040506be000000be000000be0000000000000076006d00640065006d006f0090a5f3a593a582a596a5e2a5b7a554006500640069006f00750073003100320037002e0030002e0030002e003100be00000054006500640069006f0075007300750073005f0065006e0067006c006900730068000a0100000001ff")
PRELOGIN_TSQL = bytes.fromhex(
    "00001a00060100200001020021000c03002d00040400310001ff090000000000004d5353514c53657276657200ed25000000")
PRELOGIN_TEDIOUS = bytes.fromhex(
    "000024000601002a000102002b000103002c0004040030000105003100240600550001ff1302000200000200000000000048457fcc81fea684e99193797286bbafa10720b34bdae68e035112e4392d4a19e39d3ab701")
PRELOGIN_REPLY = bytes.fromhex("00001a000601002000010200210001030022000004002200" "01ff100003e80000020000")

TEDIOUS_SETUP = (
    "set textsize 2147483647\nset quoted_identifier on\nset arithabort off\nset numeric_roundabort off\n"
    "set ansi_warnings on\nset ansi_padding on\nset ansi_nulls on\nset concat_null_yields_null on\n"
    "set cursor_close_on_commit off\nset implicit_transactions off\nset language us_english\n"
    "set dateformat mdy\nset datefirst 7\nset transaction isolation level read committed")

# What the program sends, and what a user types by hand, right and wrong.
BATCHES = {
    "list": "select name,FileName from sysdatabases order by name",
    "attach-pair": "If Not(exists(Select name from sysdatabases where name='Sales')) EXEC sp_attach_db "
                   "@dbname = 'Sales',@filename1 = 'Sales.mdf',@filename2 = 'Sales_log.ldf'",
    "attach-single": "If Not(exists(Select name from sysdatabases where name='Sales')) EXEC "
                     "sp_attach_single_file_db @dbname = 'Sales',@physname = 'Sales.mdf'",
    "attach-national": "If Not(exists(Select name from sysdatabases where name=N'Caf\u00e9 \u65e5')) EXEC "
                       "sp_attach_db @dbname = N'Caf\u00e9 \u65e5',@filename1 = N'Sales.mdf',"
                       "@filename2 = N'Sales_log.ldf'",
    "attach-use-detach": "EXEC sp_attach_db @dbname = 'Sales',@filename1 = 'Sales.mdf',@filename2 = "
                         "'Sales_log.ldf'\nuse Sales\nselect db_name()\nuse master\nEXEC sp_detach_db 'Sales'",
    "detach": "EXEC sp_detach_db 'Sales'",
    "detach-word": "exec sp_detach_db Sales",
    "detach-named": "EXEC master..sp_detach_db @dbname = N'Sales'",
    "detach-system": "EXEC sp_detach_db 'master'",
    "attach-missing": "EXEC sp_attach_db 'Nope', 'missing.mdf', 'missing_log.ldf'",
    "version": "select @@version",
    "server": "select @@servername, @@spid, db_name()",
    "where": "select name from master.dbo.sysdatabases where name = 'model' order by filename desc",
    "if-else": "if exists(select name from sysdatabases where name='tempdb') select 1 else select 'no'",
    "use": "use [model]; use \"msdb\"; use tempdb",
    "tedious-setup": TEDIOUS_SETUP,
    "comments": "/* a /* nested */ comment */ select 1 -- trailing\n",
    "unclosed-quote": "select 'it''s",
    "unclosed-comment": "select 1 /* no end",
    "bad-column": "select nosuch from sysdatabases",
    "bad-table": "select name from nosuch",
    "variable": "select @x",
    "long-name": "EXEC sp_detach_db [" + "x" * 130 + "]",
    "null-args": "EXEC sp_attach_db @dbname = NULL, @filename1 = DEFAULT",
}


def ucs2(text):
    return text.encode("utf-16-le")


def all_headers_batch(text):
    # ALL_HEADERS with one transaction-descriptor header, then the text.
    return struct.pack("<IIHQI", 22, 18, 2, 0, 1) + ucs2(text)


HEADERS = struct.pack("<IIHQI", 22, 18, 2, 0, 1)
COLLATION = bytes.fromhex("0904d00034")


def nvarchar(name, text, status=0):
    data = ucs2(text)
    return bytes([len(name)]) + ucs2(name) + bytes([status, 0xE7]) + struct.pack("<H", 8000) + COLLATION + \
        struct.pack("<H", len(data)) + data


def intn(name, value, status=0):
    head = bytes([len(name)]) + ucs2(name) + bytes([status, 0x26, 4])
    return head + (b"\x00" if value is None else b"\x04" + struct.pack("<i", value))


def rpc_by_id(proc_id, *params):
    return HEADERS + struct.pack("<HHH", 0xFFFF, proc_id, 0) + b"".join(params)


def rpc_by_name(name, *params):
    return HEADERS + struct.pack("<H", len(name)) + ucs2(name) + b"\x00\x00" + b"".join(params)


def raw(name, wire_hex, status=0):
    # A parameter whose TYPE_INFO and value are given as they go on the wire.
    return bytes([len(name)]) + ucs2(name) + bytes([status]) + bytes.fromhex(wire_hex)


# One parameter of each scalar type, as drivers send them, then a varbinary(max) in PLP chunks.
SCALARS = [
    ("@f", "float", "6d 08 08 000000000000f83f"),
    ("@r", "real", "6d 04 04 cdcccc3d"),
    ("@d", "decimal(10,2)", "6a 09 0a 02 09 00 d204000000000000"),
    ("@m", "money", "6e 08 08 0000000008e20100"),
    ("@t", "datetime", "6f 08 08 25b1000023bce200"),
    ("@s", "smalldatetime", "6f 04 04 ffff9f05"),
    ("@dt", "date", "28 03 dab937"),
    ("@tm", "time(7)", "29 07 05 ffbf692ac9"),
    ("@d2", "datetime2(3)", "2a 03 07 7b2e9302be460b"),
    ("@o", "datetimeoffset(0)", "2b 00 08 683c01bd460b7800"),
    ("@g", "uniqueidentifier", "24 10 10 ff19966f868b11d0b42d00c04fc964ff"),
    ("@b", "varbinary(max)", "a5 ffff 0300000000000000 02000000 00ff 01000000 7f 00000000"),
]

# Remote procedure calls as tedious and FreeTDS ODBC send them.
RPCS = {
    "scalar-types": rpc_by_id(10, nvarchar("", "select " + ", ".join(n for n, _, _ in SCALARS)),
                              nvarchar("", ", ".join(n + " " + t + " output" for n, t, _ in SCALARS)),
                              *[raw(n, w, 1) for n, _, w in SCALARS]),
    "executesql": rpc_by_id(10, nvarchar("", "select @a, name from sysdatabases where dbid = @a"),
                            nvarchar("", "@a int, @o int output"), intn("@a", 1), intn("@o", None, 1)),
    "prepexec-execute": rpc_by_id(13, intn("", None, 1), nvarchar("", "@P1 nvarchar(40)"),
                                  nvarchar("", "select name from sysdatabases where name = @P1"), nvarchar("", "model"))
                        + b"\xff" + struct.pack("<HHH", 0xFFFF, 12, 0) + intn("", 1) + nvarchar("", "msdb"),
    "detach-by-name": rpc_by_name("sp_detach_db", nvarchar("@dbname", "Sales")),
    "unknown-procedure": rpc_by_name("sp_nothing", intn("", 1)),
    "reset-connection-by-name": rpc_by_name("sp_reset_connection"),
}
TMS = {
    "begin": HEADERS + bytes.fromhex("0500 02 00"),
    "commit-begin": HEADERS + bytes.fromhex("0700 00 01 02 00"),
    "rollback": HEADERS + bytes.fromhex("0800 00 00"),
    "dtc": HEADERS + bytes.fromhex("0000 0000"),
}


def packets(ptype, payload, size=4096, status=0):
    chunk = size - 8
    out = b""
    offset = 0
    pid = 1
    while True:
        body = payload[offset:offset + chunk]
        offset += len(body)
        last = offset >= len(payload)
        out += struct.pack(">BBHHBB", ptype, (0x01 if last else 0) | status, 8 + len(body), 0, pid & 0xFF, 0) + body
        pid += 1
        if last:
            return out


def login_with_size(login, size):
    return login[:8] + struct.pack("<I", size) + login[12:]


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def main():
    for name, data in {"tsql": PRELOGIN_TSQL, "tedious": PRELOGIN_TEDIOUS, "reply": PRELOGIN_REPLY,
                       "terminator-only": b"\xff"}.items():
        write("prelogin", name, data)
    for name, data in {"tsql74": LOGIN_TSQL74, "tsql71": LOGIN_TSQL71, "tedious": LOGIN_TEDIOUS}.items():
        write("login7", name, data)
    for name, text in BATCHES.items():
        write("tsql", name, ucs2(text))
        write("engine", name, ucs2(text))
        write("sql_batch", name + "-74", b"\x00" + all_headers_batch(text))
    write("sql_batch", "list-71", b"\x01" + ucs2(BATCHES["list"]))
    for name, data in RPCS.items():
        write("sql_batch", "rpc-" + name, b"\x02" + data)
    for name, data in TMS.items():
        write("sql_batch", "tm-" + name, b"\x04" + data)

    prelogin = packets(0x12, PRELOGIN_TSQL)
    login = packets(0x10, LOGIN_TSQL74)
    attention = packets(0x06, b"")
    write("framer", "login", b"\x00" + prelogin + login)
    write("framer", "login-bytewise", b"\x00" + packets(0x12, PRELOGIN_TEDIOUS) + packets(0x10, LOGIN_TEDIOUS))
    write("framer", "batch-split", b"\x05" + packets(0x01, all_headers_batch(BATCHES["attach-national"]), 512))
    write("framer", "ignored-then-attention",
          b"\x03" + packets(0x01, all_headers_batch("select 1"), status=0x02) + attention)
    write("framer", "reset-connection", b"\x07" + packets(0x01, all_headers_batch("select 1"), status=0x08))

    def conversation(*texts, login_bytes=LOGIN_TSQL74, size=4096, batch=all_headers_batch):
        out = prelogin + packets(0x10, login_with_size(login_bytes, size))
        for t in texts:
            out += packets(0x01, batch(t), size)
        return out

    write("session", "tsql-list", conversation(BATCHES["list"]))
    write("session", "tsql71-version", conversation("select @@version", login_bytes=LOGIN_TSQL71,
                                                    batch=lambda t: ucs2(t)))
    write("session", "tedious-attach-detach",
          conversation(TEDIOUS_SETUP, BATCHES["attach-pair"], BATCHES["list"], "use Sales",
                       BATCHES["detach"], "use master", BATCHES["detach"], login_bytes=LOGIN_TEDIOUS))
    write("session", "small-packets", conversation(BATCHES["attach-national"], size=512))
    write("session", "attention", conversation("select 1") + attention + packets(0x01, all_headers_batch("select 2")))
    write("session", "wrong-password", prelogin + packets(0x10, LOGIN_TSQL74.replace(bytes.fromhex("90a5"), bytes.fromhex("91a5"), 1)))
    write("session", "tedious-rpc-and-transactions",
          prelogin + packets(0x10, LOGIN_TEDIOUS) + packets(0x0E, TMS["begin"]) + packets(0x03, RPCS["executesql"])
          + packets(0x03, RPCS["prepexec-execute"], 512) + packets(0x0E, TMS["rollback"]) + packets(0x0E, TMS["dtc"]))
    write("session", "tedious-scalar-parameters",
          prelogin + packets(0x10, LOGIN_TEDIOUS) + packets(0x03, RPCS["scalar-types"], 512))
    write("session", "login-without-prelogin", packets(0x10, LOGIN_TSQL71) + packets(0x01, ucs2("select 1")))


if __name__ == "__main__":
    main()
