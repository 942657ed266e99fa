#!/usr/bin/env python3
# Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>) from the cases of the tests.
import os
import random
import struct
import zlib

base = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')


def put(target, items):
    folder = os.path.join(base, target)
    os.makedirs(folder, exist_ok=True)
    for i, item in enumerate(items):
        if isinstance(item, str):
            item = item.encode('utf-8')
        with open(os.path.join(folder, 'seed-%02d' % i), 'wb') as f:
            f.write(item)


def string_list(strings):
    """A string list as QDataStream writes it."""
    out = struct.pack('>I', len(strings))
    for s in strings:
        if s is None:
            out += struct.pack('>I', 0xFFFFFFFF)
            continue
        encoded = s.encode('utf-16-be')
        out += struct.pack('>I', len(encoded)) + encoded
    return out


# Hand-over: the first byte chooses the size of the chunks the reader gets.
put('fuzz_handover', [
    b'\x07' + string_list(['/usr/bin/keltrano-voice', None, 'tel:100', '--share', '/tmp/a b']),
    b'\x00' + string_list(['keltrano-voice', 'tel:+15551234567', '--dial']),
    b'\x0f' + string_list([]),
    b'\x03' + string_list(['keltrano-voice', 'tel:100'])[:-3],
    b'\x01' + bytes.fromhex('fffffff0'),
    b'\x02' + bytes.fromhex('00000001000000030061' '00'),
    b'\x05' + string_list(['keltrano:dial/%d?' % i + 'x' * 20 for i in range(20)]),
    b'\x04' + string_list(['', '\u00e9' * 5, '\U0001D7CF']),
])

# Phone kit: UTF-16 (little-endian units) texts of the phone-kit tests.
texts = ['(555) 123-4567', '555.123.4567', '5551234567', '+1 555 123 4567', '1-555-123-4567',
         '+44 20 7946 0958', '22345678901', '555 123 4567 x 89', '5551234567,ext.89', '5551234567 EXT: 89',
         '5551234567#7', '+1234567890', '+49 30 1234', '101', ' \t101\u00a0 ', 'abc', '555-1234 ext. 42',
         '5551234567 x12345678', 'x12', '99912345678', '1234567890123456', '5551234567\n', 'call me\n',
         '+44 20 7946 0958 ext 5', '555 ext..:12', '15551234567x12', '442079460958',
         '\u0661\u0662\u0663-1234', '\U0001D7CF\U0001D7D0\U0001D7D1-1234', '5' + ' ' * 200 + 'z',
         '5551234567\n x12', '555\n1234567 x12']
put('fuzz_phonekit', [t.encode('utf-16-le') for t in texts])

# Real-time frames: the first byte 1 lets the client into the namespace first; one message a line.
packets = ['42["ev"]', '4217["ev",{"a":1}]', '42["ev","text"]', '42["ev",1,2,3]', '42x["ev"]', '427x["ev"]',
           '42[]', '42{"ev":1}', '425["ev",', '4299999999999["ev"]', '423["other"]', '4', '3', '1', '5', '6',
           'x', '44{"message":"not allowed"}', '451-["ev",{"_placeholder":true,"num":0}]', '4x',
           '431["ok",2]', '431[]', '431[1,', '43[]', '437[1]', '4399999999999[1]', '431abc', '43',
           '43 1["x"]', '43+1["x"]', '42[1,"x"]', '427[true]', '41', '2',
           '0{"sid":"x","pingInterval":1e30,"pingTimeout":-5000}',
           '0{"sid":"s1","pingInterval":60000,"pingTimeout":60000}']
put('fuzz_socketio', [b'\x01' + '\n'.join(packets[i:i + 6]).encode() for i in range(0, len(packets), 6)]
    + [b'\x00' + '\n'.join(packets).encode()])

put('fuzz_json', ['{"sid":"s1","pingInterval":60000}', '[1,"two",{"a":[true,null]}]',
                  '{"a":1e308,"b":-0.0,"c":"\\u00e9\\ud83d\\ude00"}', '[[[[[]]]]]', '"text"',
                  '{"sip":{"dns":"h","port":5061,"transport":"TLS"},"extension":{"ext":"101"}}', '{"a":'])

# Call targets: target, host, port and transport on lines of their own.
targets = ['1001', '+1 (555) 010-2000', '*72#', 'sip:bob@pbx.example', 'sip:bob@10.0.0.1:5070;transport=udp',
           'sip:bob@h?Call-Info=x', 'sip:bob@h;lr;maddr=1.2.3.4', 'sip:bob@h>', 'sip:h', 'SIP:bob@h', 'call me',
           '', 'sip:a@[::1]:5060', 'sip:a%00b@h', 'sip:%3C%3E@h', 'sip:a@h:0', 'sip:a@h:70000']
put('fuzz_siptarget', [t + '\nh\n5061\ntls' for t in targets] + ['123\n', 'sip:alice@example.com\n'])

# Token store: short blobs of the encrypted files' shape (16-byte IV, then whole AES blocks) and
# texts the files carry once decrypted.
put('fuzz_tokenstore', [bytes(16) + bytes(range(32)), bytes(16), b'\x01' * 48,
                        '{"sip":{"dns":"h","port":"5061","username":"101"},"name":"User"}', 'tok-9f8e7d6c5b4a'])


# WebSocket frames a server sends after the handshake: the first byte chooses the chunk size the
# reader gets; then whole frames (text, fragments with a ping between, close, ping floods) and the
# faults the client tests refuse (masked, reserved bits, unknown opcode, bad fragmentation, invalid
# UTF-8, announced and fragmented messages past the limit).
def ws_frame(first, payload=b'', mask=False):
    n = len(payload)
    if n < 126:
        head = bytes([first, (0x80 if mask else 0) | n])
    elif n <= 0xFFFF:
        head = bytes([first, (0x80 if mask else 0) | 126]) + struct.pack('>H', n)
    else:
        head = bytes([first, (0x80 if mask else 0) | 127]) + struct.pack('>Q', n)
    return head + (b'\0\0\0\0' if mask else b'') + payload


put('fuzz_websocket', [
    b'\x00' + ws_frame(0x81, b'42["ev",{"a":1}]'),
    b'\x02' + ws_frame(0x01, b'he') + ws_frame(0x89, b'pp') + ws_frame(0x80, b'llo'),
    b'\x1f' + ws_frame(0x82, b'\x01\x02') + ws_frame(0x81, b'x' * 300),
    b'\x05' + ws_frame(0x88, b'\x0f\xa1bye'),
    b'\x03' + b''.join(ws_frame(0x89, bytes([65 + i % 26]) * (i % 126)) for i in range(1200)),
    b'\x07' + ws_frame(0x89, b'p') + ws_frame(0x8A, b'q') + ws_frame(0x81, b'after'),
    b'\x00' + ws_frame(0x81, b'hi', mask=True),
    b'\x00' + ws_frame(0xC1, b'hi') + ws_frame(0x83, b'hi'),
    b'\x01' + ws_frame(0x09, b'p') + ws_frame(0x80, b'x'),
    b'\x00' + ws_frame(0x01, b'a') + ws_frame(0x81, b'b'),
    b'\x04' + ws_frame(0x81, b'ok\xc3\x28'),
    b'\x00' + bytes.fromhex('817f0000000100000000'),
    b'\x09' + ws_frame(0x01, b'a' * 3000) + ws_frame(0x80, b'b' * 3000),
    b'\x06' + ws_frame(0x88, b'\x03') + ws_frame(0x81, b'late'),
])

# Appointment records and date texts: objects of the record tests, and lines of timestamps, dates
# and times of day (each line is also read as text).
put('fuzz_appointments', [
    '{"auth":{"user_rid":"9","timezone":"Mars/Olympus","notify":{"sms_from_available":0}},'
    '"calendars":[{"rid":1,"kind":"MINE","resource_ids":[11,"12",null]},4,{"rid":2,"timezone":"Asia/Tokyo"}],'
    '"resources":[{"rid":11,"user_rid":9,"active":true,"booking_link":{"noun":"video meeting","horizon_days":"14 days"},'
    '"calendar_ids":[2]},{"rid":12,"name":"__x","calendar_id":1,"timezone":"Europe/Oslo"}],'
    '"appt_types":[{"rid":5,"allow_recurring":null,"resource_ids":[11]}],"tasks_summary":{"overdue":"3"}}',
    '{"from":"2024-11-03","to":"2024-11-03","appointments":[{"rid":"12345678901234567890",'
    '"start_at":"2024-11-03T05:30:00Z","end_at":"2024-11-03T06:15:00Z","timezone":"UTC",'
    '"start_local":"2024-11-03 05:30","end_local":"2024-11-03 06:15","participants":[{},7]},'
    '{"start_local":"2025-03-04 -35791394:00","end_local":"2025-03-04 35791394:00"},'
    '{"start_local":"2025-03-04  09:30","series":"WEEKLY","shadow":1}],'
    '"windows":{"7":{"2024-11-03":[{"startMin":540,"endMin":600}]}},'
    '"blocks":[{"kind":"BOOKING","days_of_week":" 0, 6,,x","date_end":"","appt_type_ids":[3,"4",{}]}]}',
    '[{"rid":1,"parent_id":"15 (copy)","assignees":[{"user_rid":1},2],"priority":2.7},'
    '{"rid":"77","contact_name":"Ann","email_address":null}]',
    '2024-03-05T14:30:00.123456+0530\n2024-03-05 25:00:00\n2024-3-5\n2024-13-45 10:00:00\n'
    '99999999999999999999:00\n  -42abc\n24:00\n2024-03-10\n2024-09-08T04:00:00Z\n+1 (555) 010-0199',
])

# Datagrams at the engine's SIP port: messages as peers send them (sipp, Kamailio with SDP, a
# status line), the shapes the engine drops before the stack reads them, and SIP-looking junk: a
# request line, twelve header lines of hexadecimal digits, a line of 40 random bytes (fixed here).
sip_random = random.Random(7)


def sip_looking():
    head = b'OPTIONS sip:u@127.0.0.1:5060 SIP/2.0\r\n'
    for i in range(12):
        head += b'X-%d: ' % i + bytes(sip_random.choice(b'0123456789abcdef') for _ in range(80)) + b'\r\n'
    return head + bytes(sip_random.randrange(256) for _ in range(40)) + b'\r\n\r\n'


sip_options = (b'OPTIONS sip:1001@127.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-1;rport\r\n'
               b'From: <sip:registrar@127.0.0.1>;tag=1\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: o-1\r\nCSeq: 1 OPTIONS\r\n'
               b'Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n')
sip_sdp = b'v=0\r\no=- 1 1 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0 101\r\n'
sip_invite = (b'INVITE sip:201@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKp\r\n'
              b'v: SIP/2.0/UDP 127.0.0.5:5080;rport=5080;branch=z9hG4bKc\r\n'
              b'From: "J\xc3\xbcrgen\tM" <sip:202@localhost>;tag=a\r\nTo: <sip:201@localhost>\r\ni: c-1\r\n'
              b'CSeq: 20 INVITE\r\nAllow: INVITE, ACK,\r\n\tBYE\r\nContent-Type: application/sdp\r\n'
              b'l: %d\r\n\r\n' % len(sip_sdp) + sip_sdp)
# Real traffic as Kamailio, baresip and the stack send it (a proxied INVITE, a 200 with SDP, a
# transfer's NOTIFY, a message-waiting NOTIFY without Content-Length, compact forms, a challenge
# with a folded header first), and the shapes the engine refuses although they look like one
# message: blank lines then too many headers, two messages in one datagram, bytes after a body, a
# line folded onto the start line, a Request-URI of many parameters, long host labels, a method
# longer than the stack reads, a body without Content-Length of many lines or holding a status line.
sip_proxied = (b'INVITE sip:1001@127.0.0.1:5060;transport=udp SIP/2.0\r\n'
               b'Record-Route: <sip:127.0.0.1;lr;ftag=f4b517bf7650e821;did=4f2.a0b>\r\n'
               b'Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKcydzigwkX\r\n'
               b'Via: SIP/2.0/UDP 127.0.0.5:5080;received=127.0.0.5;rport=5080;branch=z9hG4bK.Ci5UrVaBO\r\n'
               b'From: "Desk 205" <sip:desk205@localhost>;tag=GZ~RmWvcl\r\nTo: <sip:1001@localhost>\r\n'
               b'Call-ID: kGZ~RmWvcl@127.0.0.5\r\nCSeq: 20 INVITE\r\nMax-Forwards: 69\r\n'
               b'Contact: <sip:desk205@127.0.0.5:5080;transport=udp;alias=127.0.0.5~5080~1>;+sip.instance="<urn:uuid:4abc0775-be18-0035-8e3c-276d165cfc32>"\r\n'
               b'Supported: replaces, outbound, gruu\r\nContent-Type: application/sdp\r\n'
               b'Content-Length: %d\r\n\r\n' % len(sip_sdp) + sip_sdp)
sip_ok = (b'SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;rport=5060;received=127.0.0.1;branch=z9hG4bK.ok\r\n'
          b'f: <sip:1001@localhost>;tag=a\r\nt: <sip:202@localhost>;tag=b\r\ni: ok-1\r\nCSeq: 21 INVITE\r\n'
          b'm: <sip:202@127.0.0.5:5080>\r\nc: application/sdp\r\nl: %d\r\n\r\n' % len(sip_sdp) + sip_sdp)
sip_frag = b'SIP/2.0 200 OK\r\n'
sip_refer_notify = (b'NOTIFY sip:1001@127.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKn\r\n'
                    b'From: <sip:202@localhost>;tag=x\r\nTo: <sip:1001@localhost>;tag=y\r\nCall-ID: refer-1\r\n'
                    b'CSeq: 3 NOTIFY\r\nEvent: refer\r\nSubscription-State: terminated;reason=noresource\r\n'
                    b'Content-Type: message/sipfrag;version=2.0\r\nContent-Length: %d\r\n\r\n' % len(sip_frag) + sip_frag)
sip_mwi = (b'NOTIFY sip:1001@127.0.0.1:5060 SIP/2.0\r\nv: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKm\r\n'
           b'f: <sip:1001@localhost>;tag=x\r\nt: <sip:1001@localhost>\r\ni: mwi-1\r\nCSeq: 4 NOTIFY\r\n'
           b'o: message-summary\r\nSubscription-State: active\r\nc: application/simple-message-summary\r\n\r\n'
           b'Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/2)\r\n')
sip_challenge = (b'SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm="localhost",\r\n nonce="5f3a", algorithm=MD5\r\n'
                 b'Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.r;rport=5060\r\nCall-ID: r\r\nCSeq: 2 REGISTER\r\n'
                 b'Content-Length: 0\r\n\r\n')
many_headers = sip_options.replace(b'Content-Length: 0\r\n', b''.join(b'X-%d: a\r\n' % i for i in range(2400)) + b'Content-Length: 0\r\n')
put('fuzz_sipdatagram', [
    sip_options, sip_invite, b'\r\n\r\n' + sip_options,
    b'SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.x;rport=5060\r\nCall-ID: r\r\n'
    b'CSeq: 2 REGISTER\r\nContent-Length: 0\r\n\r\n',
    b'SIP/2.0 200 OK\r\n\r\n', b'', b'\r\n\r\n', b'\x00\x00\x00\x00',
    sip_looking(), sip_looking(), sip_looking(),
    sip_options.replace(b'\r\n', b'\n'), sip_options.replace(b'Max-Forwards: 70', b'Max-Forwards: 7\x00'),
    sip_invite[:-10], sip_options.replace(b'Content-Length: 0', b'Content-Length: 99999999999'),
    sip_proxied, sip_ok, sip_refer_notify, sip_mwi, sip_challenge,
    b'\r\n' + many_headers[:16000], sip_options + sip_options.replace(b'o-1', b'o-2'), sip_proxied + b'fa2bovtsds',
    sip_challenge.replace(b'Unauthorized\r\n', b'Unauthorized\r\n x\r\n'),
    sip_options.replace(b'sip:1001@127.0.0.1:5060', b'sip:1001@127.0.0.1:5060' + b''.join(b';p%d=v' % i for i in range(300))),
    sip_options.replace(b'<sip:registrar@127.0.0.1>', b'<sip:registrar@' + b'h' * 200 + b'.example>'),
    sip_options.replace(b'OPTIONS sip', b'XXXXXXXXXXOPTIONS sip'),
    sip_mwi + b''.join(b'a=line%d\r\n' % i for i in range(1000)),
    sip_refer_notify.replace(b'Content-Length: 16\r\n', b''),
    sip_options.replace(b'Content-Length: 0', b'Content-Length:\t0'),
    sip_options.replace(b'Max-Forwards: 70\r\n', b'Max-Forwards: 70\r\nX-Note:\r\n \r\n \r\n'),
    sip_challenge.replace(b'branch=z9hG4bK.r;rport=5060', b'branch=z9hG4bK.r;rport=5060 '),
    sip_challenge.replace(b'branch=z9hG4bK.r;rport=5060', b'branch=z9hG4bK.r;rport '),
    sip_challenge.replace(b'branch=', b'Branch='),
    # requests the stack cannot take as they are: a text, a subscription without expiry, multipart
    # bodies without or against their boundary
    sip_options.replace(b'OPTIONS', b'MESSAGE').replace(b'Content-Length: 0', b'Content-Type: text/plain\r\nContent-Length: 5') + b'hello',
    sip_options.replace(b'OPTIONS', b'SUBSCRIBE').replace(b'Content-Length: 0', b'Event: presence\r\nContent-Length: 0'),
    sip_options.replace(b'Content-Length: 0', b'Content-Type: multipart/mixed\r\nContent-Length: 1') + b'x',
    (lambda body: sip_invite[:sip_invite.index(b'Content-Type: ')] + b'c: multipart/mixed; boundary="b1"\r\nl: %d\r\n\r\n' % len(body)
     + body)(b'--b2\r\nContent-Type: application/sdp\r\n\r\n' + sip_sdp + b'\r\n--b2--\r\n'),
    # a transfer's REFER and other requests with compact and tabbed header forms (the header-forms
    # correction's cases)
    b'REFER sip:201@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKr\r\nFrom: <sip:202@localhost>;tag=a\r\nTo: <sip:201@localhost>;tag=b\r\ni: c-2\r\nCSeq: 21 REFER\r\nr:<sip:203@localhost>\r\nk:\treplaces\r\nx : 1800\r\nRequire:\t x-a,\r\n\ttimer\r\nSubject:\t\r\nContent-Length: 0\r\n\r\n',
    b'\r\n\r\nOPTIONS sip:201@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKo\r\nFrom: <sip:202@localhost>;tag=a\r\nTo: <sip:201@localhost>\r\nCall-ID: c-3\r\nCSeq: 1 OPTIONS\r\nR:\t<sip:x@y>\r\nContent-Length: 4\r\n\r\nbody',
    b'SIP/2.0 407 Proxy Authentication Required\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKp\r\nFrom: <sip:201@localhost>;tag=a\r\nTo: <sip:202@localhost>;tag=b\r\nCall-ID: c-4\r\nCSeq: 20 INVITE\r\nProxy-Authenticate: Digest nonce="x"\r\ntimEsTaMP: 1\r\ntimEStAmP: 2\r\nSubject: a\r\ns: b\r\nContent-Length: 0\r\n\r\n',
    # header forms the stack's parser misreads, which the engine's correction in front of it
    # writes as it reads them: compact r, k, x, o, s, b, d; a tab after the colon; one name in two
    # spellings
    sip_options.replace(b'Max-Forwards: 70\r\n', b'Max-Forwards: 70\r\nr: <sip:3001@127.0.0.1>\r\nb: <sip:2000@127.0.0.1>\r\n'
                                                   b'k: replaces, timer\r\nx: 1800;refresher=uac\r\ns: Lunch\r\nd: proxy\r\n'),
    sip_refer_notify.replace(b'Event: refer', b'o: refer').replace(b'Subscription-State:', b'Subscription-State:\t'),
    sip_options.replace(b'Max-Forwards: 70\r\n', b'Max-Forwards: 70\r\nRequire:\t replaces\r\nsupported: timer\r\nSUPPORTED: 100rel\r\n'),
    sip_proxied.replace(b'Record-Route:', b'record-route:').replace(b'Supported: replaces', b'Supported:\treplaces'),
    # legal forms the stack misreads, which the correction in front of it writes plainly: a header
    # continued on a line that starts with a tab, a Call-ID on a continued line, a Content-Length
    # with leading zeros or after a tab, a Via after a tab with its branch continued
    sip_options.replace(b'Max-Forwards: 70', b'Max-Forwards:\r\n\t70'),
    sip_options.replace(b'Call-ID: o-1', b'Call-ID:\r\n o-1'),
    sip_options.replace(b'Content-Length: 0', b'Content-Length: 0000000000'),
    sip_options.replace(b'Content-Length: 0', b'Content-Length:\t0'),
    sip_options.replace(b'Via: SIP/2.0/UDP 127.0.0.1:5099;', b'Via:\tSIP/2.0/UDP 127.0.0.1:5099\r\n\t;'),
    sip_invite.replace(b'l: %d' % len(sip_sdp), b'l:\r\n\t000%d' % len(sip_sdp)),
    # requests of RFC 2543 stacks (no cookie in the branch, or no branch) addressed to numbers and
    # other absolute URIs in every address header; CSeq numbers of 2^31 and more; a header folded
    # over many lines, and lines of blanks alone
    sip_options.replace(b'branch=z9hG4bK', b'branch=m5314').replace(b'To: <sip:1001@127.0.0.1>', b'To: <tel:1001>'),
    sip_invite.replace(b'INVITE sip:201@127.0.0.1', b'INVITE tel:201').replace(b'branch=z9hG4bKp', b'branch=old')
    .replace(b'To: <sip:201@localhost>', b'To: <tel:201;phone-context=localhost>'),
    sip_options.replace(b';branch=z9hG4bK', b';x=').replace(b'To: <sip:1001@127.0.0.1>', b'To: <http://example.com/1001>'),
    sip_options.replace(b'branch=z9hG4bK', b'branch=m').replace(b'To: <sip:1001@127.0.0.1>', b'To: urn:service:sos')
    .replace(b'<sip:registrar@127.0.0.1>', b'<mailto:far@example.com>'),
    sip_options.replace(b'branch=z9hG4bK', b'branch=m').replace(b'Max-Forwards: 70\r\n', b'Max-Forwards: 70\r\nContact: <tel:2002>\r\n'
                        b'Route: <tel:1>\r\nRecord-Route: <tel:2>\r\nRefer-To: <tel:3>\r\nReferred-By: <tel:4>\r\n'
                        b'P-Asserted-Identity: <tel:5>\r\nP-Preferred-Identity: <tel:6>\r\nDiversion: <tel:7>\r\nReply-To: <tel:8>\r\n'),
    sip_refer_notify.replace(b'branch=z9hG4bKn', b'branch=2543n').replace(b'To: <sip:1001@localhost>', b'To: <tel:1001>'),
    sip_options.replace(b'CSeq: 1 OPTIONS', b'CSeq: 2147483648 OPTIONS'),
    sip_options.replace(b'CSeq: 1 OPTIONS', b'CSeq: 99999999999999999999 OPTIONS'),
    sip_options.replace(b'CSeq: 1 OPTIONS', b'CSeq: 0002147483647 OPTIONS'),
    sip_options.replace(b'Max-Forwards: 70\r\n', b'Max-Forwards: 70\r\nSubject: a' + b'\r\n x' * 100 + b'\r\n'),
    sip_options.replace(b'Max-Forwards: 70\r\n', b'Max-Forwards: 70\r\nSubject: x\r\n \t \r\n'),
    sip_options.replace(b'Content-Length: 0\r\n', b'Content-Length: 0\r\n \r\n\t\t\r\n'),
])


# Multipart bodies as peers send them (the rows of the SIP tests): as the stack's channel reads a
# datagram, with the engine's corrections in front.
def multipart(used, close=True, part_header=b'Content-Type: application/sdp', parts=2):
    body = b'--' + used + b'\r\n' + part_header + b'\r\n\r\n' + sip_sdp
    if parts > 1:
        body += (b'\r\n--' + used + b'\r\nContent-Type: application/isup;version=itu-t92+\r\n'
                 b'Content-Disposition: signal;handling=optional\r\n\r\n\x01\x02\x03')
    return body + b'\r\n--' + used + b'--\r\n' if close else body


def sip_request(method, headers, body):
    return (method + b' sip:1001@127.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-m;rport\r\n'
            b'Max-Forwards: 70\r\nFrom: <sip:2002@127.0.0.1>;tag=f\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: m-1\r\n'
            b'CSeq: 1 ' + method + b'\r\nContact: <sip:2002@127.0.0.1:5099>\r\n' + headers
            + b'Content-Length: %d\r\n\r\n' % len(body) + body)


def sip_response(status, headers, body):
    return (b'SIP/2.0 ' + status + b'\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.m;rport=5060\r\n'
            b'From: <sip:1001@127.0.0.1>;tag=o\r\nTo: <sip:2000@127.0.0.1>;tag=t\r\nCall-ID: m-2\r\nCSeq: 1 INVITE\r\n'
            b'Contact: <sip:2000@127.0.0.1:5099>\r\n' + headers + b'Content-Length: %d\r\n\r\n' % len(body) + body)


mixed = b'Content-Type: multipart/mixed;boundary=b1\r\n'
put('fuzz_sipbody', [
    sip_request(b'OPTIONS', b'Content-Type: multipart/mixed\r\n', b'x'),
    sip_request(b'OPTIONS', b'Content-Type: multipart/mixed;boundary=""\r\n', b'x'),
    sip_request(b'OPTIONS', b'Content-Type: multipart/mixed;boundary=b1;BOUNDARY=b2\r\n', multipart(b'b1')),
    sip_request(b'OPTIONS', b'c: multipart/related; type="application/sdp"\r\n', b'x'),
    sip_request(b'OPTIONS', mixed, multipart(b'b1')),
    sip_request(b'OPTIONS', b'Content-Type: Multipart/Mixed ; Boundary = b1\r\n', multipart(b'b1')),
    sip_request(b'INFO', mixed, multipart(b'b2')),
    sip_request(b'INVITE', b'Content-Type: multipart/mixed;boundary="b1"\r\n', multipart(b'b1')),
    sip_request(b'INVITE', b'Content-Type: multipart/mixed; boundary="=_b:1"\r\n', multipart(b'=_b:1')),
    sip_request(b'INVITE', b'Content-Type: multipart/mixed;boundary=b2\r\n', multipart(b'b1')),
    sip_request(b'INVITE', b'Content-Type: multipart/mixed;boundary=b1;boundary=b2\r\n', multipart(b'b1')),
    sip_request(b'INVITE', mixed, multipart(b'b1', False, parts=1)),
    sip_request(b'INVITE', b'Content-Type: multipart/mixed\r\n', multipart(b'b1')),
    sip_request(b'INVITE', mixed, multipart(b'b1')),
    sip_request(b'INVITE', b'Content-Type: multipart/mixed;boundary=b1;x-note=7\r\n', multipart(b'b1')),
    sip_request(b'INVITE', mixed, multipart(b'b1', part_header=b'content-type:application/sdp')),
    sip_request(b'INVITE', mixed, multipart(b'b1', part_header=b'Content-Type:     application/sdp')),
    sip_request(b'INVITE', mixed, multipart(b'b1') + b'that was all\r\n'),
    sip_request(b'INVITE', mixed, multipart(b'b1', False)),
    sip_request(b'INVITE', b'Content-Type: application/sdp\r\n', sip_sdp),
    sip_request(b'ACK', mixed, multipart(b'b2')),
    sip_request(b'OPTIONS', b'Content-Type: multipart/mixed; boundary="b1"\r\n',
                b'--b1\r\nContent-Type: text/plain\r\n\r\nx\r\n--b1--\r\n'),
    sip_response(b'183 Session Progress', mixed, multipart(b'b1')),
    sip_response(b'200 OK', mixed, multipart(b'b2')),
    sip_response(b'200 OK', b'Content-Type: multipart/mixed\r\n', multipart(b'b1')),
    sip_request(b'INVITE', mixed + b'Content-Encoding: deflate\r\n', zlib.compress(multipart(b'b1'))),
    sip_request(b'INVITE', b'Content-Type: multipart/mixed\r\nContent-Encoding: deflate\r\n', zlib.compress(multipart(b'b1'))),
    sip_request(b'INVITE', mixed + b'Content-Encoding: deflate\r\n', zlib.compress(multipart(b'b1'))[:-9]),
    # a body read by one length and copied by another; bodies in encodings
    sip_request(b'OPTIONS', b'', b'hello').replace(b'Content-Length: 5\r\n', b'Content-Length: 5\r\nContent-Length: 167\r\n'),
    sip_request(b'INVITE', b'Content-Type: application/sdp\r\n', sip_sdp).replace(b'\r\n\r\nv=0', b'\r\nl: 900\r\n\r\nv=0'),
    sip_request(b'OPTIONS', b'Content-Type: text/plain\r\nContent-Encoding: deflate\r\n', zlib.compress(b'hello' * 40)),
    sip_request(b'OPTIONS', b'Content-Type: text/plain\r\nContent-Encoding: deflate\r\n', zlib.compress(b'hello' * 40)[:-7]),
    sip_request(b'OPTIONS', b'Content-Type: text/plain\r\nContent-Encoding: identity\r\n', b'hello'),
    sip_request(b'OPTIONS', b'Content-Type: text/plain\r\nContent-Encoding: gzip\r\n', b'hello'),
    sip_response(b'200 OK', b'Content-Type: application/sdp\r\nContent-Encoding: deflate\r\n', zlib.compress(sip_sdp)[:-3]),
    sip_request(b'OPTIONS', b'c: multipart/related; type="application/sdp"\r\nContent-Type: multipart/mixed\r\n', b'x'),
    sip_request(b'OPTIONS', b'Content-Encoding: deflate\r\n', zlib.compress(b'hello')[:-2]).replace(
        b'\r\n\r\n', b'\r\nContent-Length: 167\r\n\r\n', 1),
    sip_request(b'OPTIONS', b'Content-Encoding: identity\r\nContent-Encoding: deflate\r\n', zlib.compress(b'hello')[:-2]),
    sip_request(b'OPTIONS', b'Content-Encoding: identity\r\ne\r\n', b'hello'),
    sip_request(b'OPTIONS', b'e: deflate\r\n', zlib.compress(b'hello')[:-2]),
    # a last part with nothing in it, which the stack cannot write out again within its length
    sip_request(b'INVITE', mixed, multipart(b'b1', parts=1)[:-len(b'\r\n--b1--\r\n')]
                + b'\r\n--b1\r\nContent-Type: text/plain\r\n\r\n\r\n--b1--\r\n'),
    sip_response(b'200 OK', mixed, b'--b1\r\nContent-Type: application/sdp\r\n\r\n\r\n--b1--\r\n'),
    # a gateway's SDP and ISUP in the header forms the engine's correction rewrites; an encoding
    # given by its compact name after a tab
    sip_request(b'INVITE', b'content-type:\tmultipart/mixed;boundary=b1\r\nCONTENT-TYPE: multipart/mixed;boundary=b1\r\n',
                multipart(b'b1')),
    sip_request(b'OPTIONS', b'Content-Type: text/plain\r\ne:\tdeflate\r\n', zlib.compress(b'hello')[:-2]),
])


# Challenges: the first byte chooses 401 (even) or 407 (odd) and REGISTER or INVITE (bit 2); the
# rest are header lines of the response.
put('fuzz_sipchallenge', [
    b'\x00WWW-Authenticate: Digest realm="keltrano.test", nonce="n1", algorithm=MD5',
    b'\x02WWW-Authenticate: Digest nonce="x"',
    b'\x00WWW-Authenticate: Basic realm="x"',
    b'\x01Proxy-Authenticate: Bearer',
    b'\x03Proxy-Authenticate: Digest realm="127.0.0.1", nonce="a/b+c"',
    b'\x00WWW-Authenticate: Bearer realm="x"\nWWW-Authenticate: Digest realm="keltrano.test", nonce="n1"',
    b'\x02WWW-Authenticate: Digest nonce="x"\nWWW-Authenticate: Digest realm="r", nonce="n", qop="auth,auth-int"',
    b'\x00WWW-Authenticate: Digest realm="r", nonce="n", algorithm=SHA-256\nWWW-Authenticate: Digest realm="r", nonce="n"',
    b'\x00WWW-Authenticate: Digest realm="r", nonce="n", algorithm=SHA-512-256',
    b'\x00WWW-Authenticate: Digest realm="r", nonce="n", qop="auth-int"',
    b'\x00WWW-Authenticate: Digest realm="", nonce=""',
    b'\x03Proxy-Authenticate: Digest realm="p", nonce="1"\nWWW-Authenticate: Digest realm="w", nonce="2"',
    b'\x01Proxy-Authenticate: Digest realm="s", nonce="1"\nWWW-Authenticate: Digest realm="s", nonce="2"',
    b'\x00Server: none',
    b'\x00WWW-Authenticate: ,,,\nWWW-Authenticate: Digest realm=',
    # one challenge header in two spellings (belle-sip aborted copying such a response), and one
    # after a tab, as the engine's correction in front of the parser writes them
    b'\x00WWW-Authenticate: Digest realm="r", nonce="n"\nwww-authenticate: Digest realm="s", nonce="m", algorithm=MD5',
    b'\x03Proxy-Authenticate:\tDigest realm="p", nonce="1", qop="auth"\nPROXY-AUTHENTICATE: Basic realm="q"',
])


# Session descriptions of every mix of media kinds, as offers and answers.
def sdp(*streams, session=b''):
    return b'v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n' + session + b''.join(streams)


audio = b'm=audio 40000 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n'
video = b'm=video 40002 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n'
text = b'm=text 40004 RTP/AVP 98 99\r\na=rtpmap:98 t140/1000\r\na=rtpmap:99 red/1000\r\na=fmtp:99 98/98/98\r\n'
kinds = [b'm=audio %d RTP/AVP 0\r\n', b'm=video %d RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n', b'm=text %d RTP/AVP 98\r\n',
         b'm=application %d UDP/DTLS/SCTP webrtc-datachannel\r\n', b'm=image %d udptl t38\r\n', b'm=message %d TCP/MSRP *\r\n']
twenty = [kinds[(i * 7) % 6] % (0 if i % 4 == 0 else 41000 + 2 * i) for i in range(20)]
put('fuzz_sipstreams', [
    sdp(audio),
    sdp(audio, video, text),
    sdp(b'm=video 0 RTP/AVP 96\r\n', audio),
    sdp(b'm=audio 0 RTP/AVP 0\r\n', audio, b'm=audio 40010 RTP/SAVP 0\r\n'),
    sdp(*twenty),
    sdp(b'm=image 40006 udptl t38\r\n'),
    sdp(audio.replace(b'RTP/AVP', b'RTP/SAVPF'), video.replace(b'\r\na=', b'\r\na=mid:v\r\na=', 1),
        session=b'a=group:BUNDLE a v\r\na=group:LS a v\r\n').replace(b'telephone-event/8000\r\n', b'telephone-event/8000\r\na=mid:a\r\n'),
    sdp(audio).replace(b't=0 0\r\n', b't=0 0\r\nr=7d 1h 0 25h\r\n'),
    sdp(audio, video).replace(b'\r\n', b'\n'),
    sdp(audio, b'm=audio 40008 TCP/MRCPv2 1\r\n', video) + b'\x00m=video 40020 RTP/AVP 31\r\n',
    sdp(b'm=AUDIO 40000 RTP/AVP 96 0\r\na=rtpmap:96 opus/48000/2\r\n', video),
    sdp(audio + b'a=sendonly\r\n', b'm=video 40002/2 RTP/AVP 96 97\r\nb=AS:512\r\n'),
    # a format listed twice
    sdp(b'm=audio 40000 RTP/AVP 1 8 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n'),
    # audio the stack cannot answer before audio it can: a codec it lacks, a suite it lacks, keys
    # it rings for and answers with port 0, formats no codec of its matches
    sdp(b'm=audio 40020 RTP/AVP 96 101\r\na=rtpmap:96 EVS/16000\r\na=rtpmap:101 telephone-event/8000\r\n', audio),
    sdp(b'm=audio 40022 RTP/SAVP 0\r\na=crypto:1 AEAD_AES_256_GCM inline:kHw0YpN2sR7xTcWq4mVbLz9JeUaFdGo1HiKyPnQ3tB8CsXvM5rEjD6gA0lZw\r\n',
        audio),
    sdp(b'm=audio 40032 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz UNENCRYPTED_SRTP\r\n',
        b'm=audio 40034 RTP/SAVPF 0\r\na=crypto:1 aes_cm_128_hmac_sha1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n'
        b'a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj|2^20|1:4\r\n', video),
    sdp(b'm=audio 40024 RTP/AVP 97\r\n', b'm=audio 40026 RTP/AVP 98 99\r\na=rtpmap:98 PCMU/8000/2\r\na=rtpmap:99 opus/48000/3\r\n',
        b'm=audio 40028 RTP/AVP 96\r\na=rtpmap:96 OPUS/16000\r\n', b'm=audio 40030 RTP/AVP 96\r\na=rtpmap:96 G729A/8000\r\n'),
    # a potential configuration of SRTP on a plain stream, and of plain RTP on a secure one
    sdp(b'm=audio 40036 RTP/SAVP 0\r\na=crypto:1 AEAD_AES_128_GCM inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\na=tcap:1 RTP/AVP\r\n'
        b'a=pcfg:1 t=1\r\n', b'm=audio 40038 RTP/AVP 0\r\na=tcap:1 RTP/SAVP\r\n'
        b'a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\na=pcfg:1 t=1 a=1\r\n'),
    # keys of every suite, and malformed ones
    sdp(b'm=audio 40040 RTP/SAVP 0 8\r\na=crypto:1 AES_CM_256_HMAC_SHA1_80 inline:x\r\na=crypto:x AES_CM_128_HMAC_SHA1_80 inline:y\r\n'
        b'a=crypto:2 AES_256_CM_HMAC_SHA1_32 inline:\r\na=crypto:3 AES_CM_128_HMAC_SHA1_32 y\r\na=crypto\r\n'
        b'a=crypto:4 AES_CM_128_HMAC_SHA1_32 inline:z UNAUTHENTICATED_SRTP FEC_ORDER=FEC_SRTP\r\n'),
])


# The whole engine (fuzz_sipengine): datagrams from the registrar's address to an engine with a
# call up and one ringing, split at 0x1e; $UP/$RING and the rest are the live calls' parts (see the
# target). Requests outside a call, in the call up, and in the ringing call; every header form of
# the soak's inventory (bench/sip/soak/README.md) in the places it names; the header x shape matrix
# of the headers the stack reads.
import re

engine_sdp = (b'v=0\r\no=pbx 9 9 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n'
              b'a=rtpmap:0 PCMU/8000\r\n')


def engine_request(method, context='out', n=0, headers=None, body=b''):
    """A request as a list of [name, value] lines: outside a call, in the call up, or in the ringing one."""
    if context == 'up':
        dialog = [['From', '<sip:2002@127.0.0.1>;tag=$UPFROM'], ['To', '<sip:1001@127.0.0.1>;tag=$UPTAG'], ['Call-ID', '$UP']]
        seq = '$UPCSEQ'
    elif context == 'ring':
        dialog = [['From', '<sip:2003@127.0.0.1>;tag=$RINGFROM'], ['To', '<sip:1001@127.0.0.1>' + (';tag=$RINGTAG' if method not in ('CANCEL',) else '')],
                  ['Call-ID', '$RING']]
        seq = '$RINGCSEQ' if method not in ('CANCEL', 'ACK') else 1
    else:
        dialog = [['From', '<sip:2002@127.0.0.1>;tag=f%d' % n], ['To', '<sip:1001@127.0.0.1>'], ['Call-ID', 'e%d@127.0.0.1' % n]]
        seq = 1
    branch = '$RINGBRANCH' if context == 'ring' and method in ('CANCEL', 'ACK') else 'z9hG4bK-e%d' % n
    lines = [['Via', 'SIP/2.0/UDP $PBX;branch=%s;rport' % branch], ['Max-Forwards', '70']] + dialog
    lines += [['CSeq', '%s %s' % (seq, method)], ['Contact', '<sip:2002@$PBX>']] + (headers or [])
    if method in ('INVITE',) and not body:
        body = engine_sdp
        lines.append(['Content-Type', 'application/sdp'])
    return [method + ' sip:1001@$ENGINE SIP/2.0', lines, body]


def engine_bytes(request):
    start, lines, body = request
    out = start.encode() + b'\r\n'
    for name, value in lines:
        out += name.encode() + b':' + ((b' ' + value.encode('utf-8', 'surrogateescape')) if value else b'') + b'\r\n'
    return out + b'Content-Length: %d\r\n\r\n' % len(body) + body


def engine_replaced(request, name, value):
    start, lines, body = request
    return [start, [[n, value if n == name else v] for n, v in lines], body]


engine_seeds = []
counter = [0]


def engine_put(*datagrams):
    engine_seeds.append(b'\x1e'.join(d if isinstance(d, bytes) else engine_bytes(d) for d in datagrams))


def n():
    counter[0] += 1
    return counter[0]


# The calls' own life: requests outside a call, in the call up and in the ringing call.
for method in ('OPTIONS', 'INVITE', 'MESSAGE', 'SUBSCRIBE', 'NOTIFY', 'INFO', 'BYE', 'REFER', 'UPDATE', 'PRACK', 'PUBLISH'):
    engine_put(engine_request(method, 'out', n(), [['Event', 'refer']] if method in ('SUBSCRIBE', 'NOTIFY') else []))
for method, extra in (('INVITE', []), ('INVITE', [['Content-Type', 'application/sdp']]), ('INFO', [['Content-Type', 'application/dtmf-relay']]),
                      ('BYE', []), ('UPDATE', []), ('OPTIONS', []), ('REFER', [['Refer-To', '<sip:3003@127.0.0.1>']]),
                      ('REFER', [['Refer-To', '<sip:3003@127.0.0.1?Replaces=x%3Bto-tag%3Dy%3Bfrom-tag%3Dz>'], ['Referred-By', '<sip:2002@127.0.0.1>']]),
                      ('NOTIFY', [['Event', 'refer'], ['Subscription-State', 'active;expires=60'], ['Content-Type', 'message/sipfrag']]),
                      ('MESSAGE', [['Content-Type', 'text/plain']]), ('ACK', []), ('PRACK', [['RAck', '1 1 INVITE']])):
    body = b'Signal=5\r\nDuration=160\r\n' if method == 'INFO' else b'SIP/2.0 200 OK\r\n' if method == 'NOTIFY' else b'hi' if method == 'MESSAGE' else b''
    engine_put(engine_request(method, 'up', n(), list(extra), body))
for method in ('CANCEL', 'BYE', 'INFO', 'UPDATE', 'PRACK', 'INVITE', 'ACK'):
    engine_put(engine_request(method, 'ring', n()))
# In-dialog order: lower numbers after higher ones, a re-INVITE and the INVITE's own ACK.
up_info = engine_request('INFO', 'up', n())
engine_put(*[engine_replaced(up_info, 'CSeq', '%d INFO' % c) for c in (5, 10, 7)])
engine_put(engine_replaced(engine_request('BYE', 'up', n()), 'CSeq', '10 BYE'), engine_replaced(engine_request('BYE', 'up', n()), 'CSeq', '4 BYE'))
engine_put(engine_replaced(engine_request('INFO', 'up', n()), 'CSeq', '10 INFO'), engine_replaced(engine_request('INVITE', 'up', n()), 'CSeq', '6 INVITE'))
# The same request twice (a retransmission), and strangers naming the live calls.
for context in ('out', 'up'):
    invite = engine_request('INVITE', context, n())
    engine_put(invite, invite)
for method in ('OPTIONS', 'INVITE', 'BYE', 'INFO'):
    engine_put(b'$STRANGER' + engine_bytes(engine_request(method, 'up', n())).replace(b'$PBX', b'127.0.0.2:5070'))

# The soak's inventory: every header form in the places its row names.
inventory = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'bench', 'sip', 'soak', 'README.md'), encoding='utf-8').read()
section = inventory.split('## Headers', 1)[1].split('\n## ', 1)[0]
fill = {'{host}': '127.0.0.1', '{far}': '$PBX', '{reg}': '$PBX', '{engine}': '$ENGINE', '{ehost}': '127.0.0.1', '{user}': '1001',
        '{contact}': 'sip:2002@$PBX', '{token}': 'tk7', '{n}': '60', '{digits}': '123456', '{uuid}': 'f81d4fae-7dec-11d0-a765-00a0c91e6bf6',
        '{port}': '40000'}
places = {'invite': ('INVITE', 'out'), 'request': ('OPTIONS', 'out'), 'reinvite': ('INVITE', 'up'), 'in-dialog': ('INFO', 'up'),
          'refer': ('REFER', 'up'), 'notify': ('NOTIFY', 'up')}
for row in section.split('\n'):
    cells = [c.strip() for c in row.strip().strip('|').split('|')]
    if len(cells) < 7 or cells[0] in ('Header', '---') or cells[2] not in ('add', 'replace'):
        continue
    name = cells[0] if not cells[0].startswith('X-') else 'X-Note'
    forms = [f for f in re.findall(r'`([^`]*)`', cells[6]) if not f.startswith('!')]
    where = [places[p] for p in cells[3].split() if p in places]
    for i, form in enumerate(forms):
        if not where:
            break
        method, context = where[i % len(where)]
        k = n()
        value = form
        for key, text in fill.items():
            value = value.replace(key, text)
        value = value.replace('{tag}', 't%d' % k).replace('{branch}', 'z9hG4bK-e%d' % k).replace('{callid}', 'e%d@127.0.0.1' % k)
        value = value.replace('{method}', method).replace('{cseq}', '1')
        value = value.encode('latin-1', 'backslashreplace').decode('unicode_escape').encode('latin-1').decode('utf-8', 'surrogateescape')
        request = engine_request(method, context, k)
        if cells[2] == 'replace' and any(line[0] == name for line in request[1]):
            request = engine_replaced(request, name, value)
        else:
            request[1].append([name, value])
        engine_put(request)

# The header x shape matrix of the headers the stack reads: missing, twice, empty, each URI part
# empty, each scheme, upper and lower case, each transport; in a request outside a call, in the
# call up, or in the ringing call, by turns.
address = ['From', 'To', 'Contact', 'Route', 'Record-Route', 'Refer-To', 'Referred-By', 'Reply-To', 'P-Asserted-Identity']
shapes_of_address = {'user empty': '<sip:@127.0.0.1>', 'host empty': '<sip:a@>', 'port empty': '<sip:a@127.0.0.1:>', 'bare host empty': 'sip:a@',
                     'sips': '<sips:2002@127.0.0.1>', 'tel': '<tel:+15550100>', 'urn': '<urn:service:sos>', 'http': '<http://127.0.0.1/a>',
                     'upper case': '<SIP:A@127.0.0.1>', 'user=phone': '<sip:+15550100@127.0.0.1;user=phone>',
                     'transport tcp': '<sip:2002@$PBX;transport=tcp>', 'transport ws': '<sip:2002@$PBX;transport=ws>',
                     'transport sctp': '<sip:2002@$PBX;transport=sctp>'}
shapes_of = {
    'Via': {'tcp': 'SIP/2.0/TCP $PBX;branch=z9hG4bK-v{k};rport', 'tls': 'SIP/2.0/TLS $PBX;branch=z9hG4bK-v{k}',
            'ws': 'SIP/2.0/WS $PBX;branch=z9hG4bK-v{k}', 'wss': 'SIP/2.0/WSS $PBX;branch=z9hG4bK-v{k}',
            'sctp': 'SIP/2.0/SCTP $PBX;branch=z9hG4bK-v{k}', 'unknown transport': 'SIP/2.0/XYZ $PBX;branch=z9hG4bK-v{k}',
            'lower case': 'sip/2.0/udp $PBX;branch=z9hG4bK-v{k}', 'host empty': 'SIP/2.0/UDP ;branch=z9hG4bK-v{k}',
            'port empty': 'SIP/2.0/UDP 127.0.0.1:;branch=z9hG4bK-v{k}', 'no branch': 'SIP/2.0/UDP $PBX;rport',
            'rfc 2543 branch': 'SIP/2.0/UDP $PBX;branch=old{k}', 'upper case cookie': 'SIP/2.0/UDP $PBX;BRANCH=Z9HG4BK-v{k}',
            'received': 'SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-v{k};received=127.0.0.1;rport=1',
            'maddr': 'SIP/2.0/UDP $PBX;branch=z9hG4bK-v{k};maddr=127.0.0.3', 'rport empty': 'SIP/2.0/UDP $PBX;rport=;branch=z9hG4bK-v{k}'},
    'CSeq': {'number only': '1', 'method differs': '1 FOO', 'beyond 2^31': '2147483648 {m}', 'lower case method': '1 {ml}',
             'negative': '-1 {m}', 'huge': '99999999999999999999 {m}'},
    'Call-ID': {'at only': '@', 'host empty': 'x@', 'compact twin': None},
    'Max-Forwards': {'zero': '0', 'text': 'x'},
    'Content-Length': {'too long': '999', 'text': 'x'},
    'Content-Type': {'no subtype': 'application', 'multipart no boundary': 'multipart/mixed'},
    'Event': {'unknown': 'x-foo', 'refer id': 'refer;id=99'},
    'Expires': {'text': 'x', 'huge': '99999999999'},
    'Replaces': {'no tags': '$UP', 'live': '$UP;to-tag=$UPTAG;from-tag=$UPFROM'},
}
for name in address:
    shapes_of[name] = dict(shapes_of_address)
contexts = [('OPTIONS', 'out'), ('INFO', 'up'), ('INVITE', 'out'), ('BYE', 'ring'), ('INVITE', 'up'), ('ACK', 'out'), ('REFER', 'up')]
turn = 0
for name in ['Via', 'From', 'To', 'Call-ID', 'CSeq', 'Contact', 'Max-Forwards', 'Content-Length', 'Content-Type', 'Route',
             'Record-Route', 'Refer-To', 'Referred-By', 'Event', 'Expires', 'Replaces', 'Reply-To', 'P-Asserted-Identity']:
    shapes = {'missing': None, 'twice': None, 'empty': '', 'upper case name': None, 'lower case name': None}
    shapes.update(shapes_of.get(name, {}))
    for shape, value in shapes.items():
        method, context = contexts[turn % len(contexts)]
        turn += 1
        k = n()
        request = engine_request(method, context, k)
        start, lines, body = request
        if not any(line[0] == name for line in lines):
            lines.append([name, {'Route': '<sip:$PBX;lr>', 'Record-Route': '<sip:$PBX;lr>', 'Refer-To': '<sip:3003@127.0.0.1>',
                                 'Referred-By': '<sip:2002@127.0.0.1>', 'Event': 'refer', 'Expires': '60', 'Replaces': '$RING;to-tag=$RINGTAG;from-tag=$RINGFROM',
                                 'Reply-To': '<sip:2002@127.0.0.1>', 'P-Asserted-Identity': '<sip:2002@127.0.0.1>',
                                 'Content-Type': 'application/sdp', 'Max-Forwards': '70'}.get(name, 'x')])
        at = [i for i, line in enumerate(lines) if line[0] == name][0]
        if shape == 'missing':
            del lines[at]
        elif shape == 'twice':
            lines.insert(at, list(lines[at]))
        elif shape == 'upper case name':
            lines[at][0] = name.upper()
        elif shape == 'lower case name':
            lines[at][0] = name.lower()
        elif shape == 'compact twin':
            lines.insert(at, ['i', 'other%d@127.0.0.1' % k])
        elif name == 'Content-Length':
            request = [start, lines, body]
            data = engine_bytes(request).replace(b'Content-Length: x', b'').replace(b'\r\nContent-Length: 0\r\n', b'\r\nContent-Length: ' + value.encode() + b'\r\n')
            engine_put(data)
            continue
        else:
            lines[at][1] = value.replace('{k}', str(k)).replace('{m}', method).replace('{ml}', method.lower())
        engine_put([start, lines, body])

# Forms that ended the engine: an RFC 2543 branch with a To the parser leaves empty, also a
# stranger's naming the call up, or with no Call-ID; an INVITE with a To of no host or an empty
# user; a UDP INVITE whose Via names another transport, sent twice; a stranger's re-INVITE of the
# call up so, sent twice.
for method in ('OPTIONS', 'INVITE', 'ACK'):
    for to in ('<sip:a@>', '<sip:@127.0.0.1>', 'sip:a@'):
        k = n()
        request = engine_replaced(engine_replaced(engine_request(method, 'out', k), 'Via', 'SIP/2.0/UDP $PBX;branch=old%d' % k), 'To', to)
        engine_put(request)
k = n()
engine_put(b'$STRANGER' + engine_bytes(engine_replaced(engine_replaced(engine_request('OPTIONS', 'up', k), 'Via', 'SIP/2.0/UDP 127.0.0.2:5070;branch=old%d' % k),
                                                       'To', '<sip:a@>')))
for branch in ('old', 'BRANCH=Z9HG4BK-'):
    for method in ('OPTIONS', 'INVITE'):
        k = n()
        start, lines, body = engine_replaced(engine_request(method, 'out', k), 'Via', 'SIP/2.0/UDP $PBX;' + ('branch=old%d' % k if branch == 'old' else 'BRANCH=Z9HG4BK-%d' % k))
        engine_put([start, [line for line in lines if line[0] != 'Call-ID'], body])
for to in ('<sip:a@>', '<sip:@127.0.0.1>'):
    engine_put(engine_replaced(engine_request('INVITE', 'out', n()), 'To', to))
for transport in ('TCP', 'WS', 'SCTP'):
    k = n()
    invite = engine_replaced(engine_request('INVITE', 'out', k), 'Via', 'SIP/2.0/%s $PBX;branch=z9hG4bK-t%d' % (transport, k))
    engine_put(invite, invite)
k = n()
stranger = b'$STRANGER' + engine_bytes(engine_replaced(engine_request('INVITE', 'up', k), 'Via', 'SIP/2.0/TCP 127.0.0.2:5070;branch=z9hG4bK-t%d' % k))
engine_put(stranger + b'\x1e' + stranger)
# The user's acts and the PBX's answers to the engine's own requests: hold, resume, transfer, a
# call dialled, DTMF, a hang-up and an answer, each left to the input's answers ($DO:QUIET) too.
def engine_answer(status, headers=b'', body=b'', tag=True):
    return (b'SIP/2.0 ' + status + b'\r\nVia: $LASTVIA\r\nFrom: $LASTFROM\r\nTo: $LASTTO' + (b';tag=pbx9' if tag else b'')
            + b'\r\nCall-ID: $LASTCALLID\r\nCSeq: $LASTCSEQ\r\nContact: <sip:3003@$PBX>\r\n' + headers
            + (b'Content-Type: application/sdp\r\n' if body else b'') + b'Content-Length: %d\r\n\r\n' % len(body) + body)


held = engine_sdp.replace(b'PCMU/8000\r\n', b'PCMU/8000\r\na=recvonly\r\n')
for act in ('HOLD', 'TRANSFER', 'DIAL', 'DTMF', 'HANGUP', 'ANSWER'):
    engine_put(b'$DO:' + act.encode())
# (A call is resumed once it is held.)
engine_put(b'$DO:HOLD', b'$DO:RESUME')
for answer in (engine_answer(b'200 OK', body=held, tag=False), engine_answer(b'200 OK', tag=False), engine_answer(b'491 Request Pending', tag=False),
               engine_answer(b'488 Not Acceptable Here', tag=False), engine_answer(b'500 Server Error', b'Retry-After: 1\r\n', tag=False),
               engine_answer(b'407 Proxy Authentication Required', b'Proxy-Authenticate: Digest realm="keltrano.test", nonce="n1"\r\n', tag=False)):
    engine_put(b'$DO:QUIET', b'$DO:HOLD', answer)
for answer in (engine_answer(b'202 Accepted', tag=False), engine_answer(b'603 Declined', tag=False), engine_answer(b'481 No Such Transaction', tag=False)):
    engine_put(b'$DO:QUIET', b'$DO:TRANSFER', answer,
               engine_request('NOTIFY', 'up', n(), [['Event', 'refer'], ['Subscription-State', 'terminated;reason=noresource'],
                                                    ['Content-Type', 'message/sipfrag']], b'SIP/2.0 200 OK\r\n'))
for answer in (engine_answer(b'180 Ringing'), engine_answer(b'183 Session Progress', body=engine_sdp), engine_answer(b'200 OK', body=engine_sdp),
               engine_answer(b'200 OK'), engine_answer(b'486 Busy Here'), engine_answer(b'302 Moved Temporarily', b'Contact: <sip:4004@$PBX>\r\n'),
               engine_answer(b'401 Unauthorized', b'WWW-Authenticate: Digest realm="keltrano.test", nonce="n2", qop="auth"\r\n'),
               engine_answer(b'180 Ringing', b'Require: 100rel\r\nRSeq: 1\r\n'),
               engine_answer(b'200 OK', b'Record-Route: <sip:$PBX;lr>\r\n', engine_sdp)):
    engine_put(b'$DO:QUIET', b'$DO:DIAL', b'SIP/2.0 100 Trying\r\nVia: $LASTVIA\r\nFrom: $LASTFROM\r\nTo: $LASTTO\r\nCall-ID: $LASTCALLID\r\n'
               b'CSeq: $LASTCSEQ\r\nContent-Length: 0\r\n\r\n', answer)
for answer in (engine_answer(b'200 OK', tag=False), engine_answer(b'481 Call Does Not Exist', tag=False),
               engine_answer(b'407 Proxy Authentication Required', b'Proxy-Authenticate: Digest realm="keltrano.test", nonce="n3"\r\n', tag=False)):
    engine_put(b'$DO:QUIET', b'$DO:HANGUP', answer)
# DTMF goes by RTP (RFC 4733), not SIP: the engine's digits reach the call's media socket, and the
# far end's come back on the engine's RTP port.
def rtp(payload_type, seq, payload, marker=0, ssrc=0x1234abcd, ts=None, first=0x80):
    return struct.pack('>BBHII', first, (marker << 7) | payload_type, seq, ts if ts is not None else seq * 160, ssrc) + payload


def event(digit, end, duration):
    return struct.pack('>BBH', digit, (0x80 if end else 0) | 10, duration)


engine_put(b'$DO:DTMF', *[b'$RTP' + rtp(101, 7 + i, event(1, i == 3, 160 * (i + 1)), marker=int(i == 0), ts=8000) for i in range(4)])
engine_put(b'$DO:ANSWER', engine_request('ACK', 'ring', n()), engine_request('BYE', 'ring', n()))

# In-dialog requests after inputs that end or confuse the call up: a new INVITE with its Call-ID
# (482, its tag is not the call's), a stranger's BYE, a BYE of the call itself; the next request in
# the call must reach it (the target sets an ended call up again).
new_invite = engine_replaced(engine_request('INVITE', 'out', n()), 'Call-ID', '$UP')
engine_put(new_invite, engine_request('INFO', 'up', n(), [['Content-Type', 'application/dtmf-relay']], b'Signal=5\r\nDuration=160\r\n'))
engine_put(b'$STRANGER' + engine_bytes(engine_request('BYE', 'up', n())).replace(b'$PBX', b'127.0.0.2:5070'), engine_request('OPTIONS', 'up', n()))
engine_put(engine_request('BYE', 'up', n()), engine_request('INFO', 'up', n()))
engine_put(engine_replaced(engine_request('INFO', 'up', n()), 'CSeq', '90000 INFO'), engine_request('INFO', 'up', n()))

# The account's TLS connection: the registrar's requests and calls on it, the forms the stream
# answers (400 Bad CSeq, Bad To, 414, 501, 513) and keeps, an ACK it drops, a message in pieces
# and two in one piece, and what it cannot frame (no end of headers within its bound, header lines
# without a colon), which closes it (the engine registers again).
def tls(request):
    return b'$TLS' + engine_bytes(engine_replaced(request, 'Via', request[1][0][1].replace('SIP/2.0/UDP $PBX', 'SIP/2.0/TLS 127.0.0.1:5061')))


engine_put(tls(engine_request('OPTIONS', 'out', n())))
engine_put(tls(engine_request('INVITE', 'out', n())))
engine_put(tls(engine_request('INFO', 'up', n(), [['Content-Type', 'application/dtmf-relay']], b'Signal=1\r\nDuration=100\r\n')))
engine_put(tls(engine_request('NOTIFY', 'out', n(), [['Event', 'message-summary'], ['Subscription-State', 'active'],
                                                    ['Content-Type', 'application/simple-message-summary']], b'Messages-Waiting: yes\r\n')))
engine_put(tls(engine_replaced(engine_request('OPTIONS', 'out', n()), 'CSeq', '2147483648 OPTIONS')), tls(engine_request('OPTIONS', 'out', n())))
engine_put(tls(engine_replaced(engine_request('OPTIONS', 'out', n()), 'To', '<sip:a@>')))
engine_put(tls(engine_replaced(engine_request('INFO', 'out', n()), 'CSeq', '2147483648 INFO')))
engine_put(tls(engine_request('ACK', 'out', n())))
long_uri = engine_request('OPTIONS', 'out', n())
engine_put(tls([long_uri[0].replace('sip:1001@', 'sip:' + '1' * 9000 + '@'), long_uri[1], long_uri[2]]))
engine_put(tls([engine_request('OPTIONS', 'out', n())[0].replace('OPTIONS', 'X' * 40), engine_request('OPTIONS', 'out', n())[1], b'']))
whole = tls(engine_request('OPTIONS', 'out', n()))
engine_put(whole[:60], b'$TLS' + whole[60:])
engine_put(whole + whole[4:])
engine_put(b'$TLS' + b'OPTIONS sip:1001@$ENGINE SIP/2.0\r\nVia SIP/2.0/TLS 127.0.0.1:5061\r\nnot a header\r\n\r\n')
engine_put(b'$TLS' + b'OPTIONS sip:1001@$ENGINE SIP/2.0\r\n' + b'X-Pad: ' + b'p' * 17000 + b'\r\n')
engine_put(b'$TLS' + b'\r\n\r\n')
engine_put(b'$TLS' + engine_answer(b'200 OK'))

# The registrar's answers to a REGISTER (the engine registers again at a network change; the
# input answers it): a challenge in each algorithm, 423 with Min-Expires, a redirect, a refusal,
# and 2xx of every shape: Service-Route, Path, Expires 0, our Contact at 0, none of ours, a GRUU.
def register_answer(status, headers=b''):
    return (b'SIP/2.0 ' + status + b'\r\nVia: $REGVIA\r\nFrom: $REGFROM\r\nTo: $REGTO;tag=reg1\r\nCall-ID: $REGCALLID\r\n'
            b'CSeq: $REGCSEQ\r\n' + headers + b'Content-Length: 0\r\n\r\n')


for answer in (register_answer(b'401 Unauthorized', b'WWW-Authenticate: Digest realm="keltrano.test", nonce="r1", qop="auth"\r\n'),
               register_answer(b'401 Unauthorized', b'WWW-Authenticate: Digest realm="keltrano.test", nonce="r2", algorithm=SHA-256, qop="auth"\r\n'
                                                    b'WWW-Authenticate: Digest realm="keltrano.test", nonce="r2", algorithm=MD5, qop="auth"\r\n'),
               register_answer(b'407 Proxy Authentication Required', b'Proxy-Authenticate: Digest realm="keltrano.test", nonce="r3", stale=true\r\n'),
               register_answer(b'423 Interval Too Brief', b'Min-Expires: 600\r\n'),
               register_answer(b'423 Interval Too Brief'),
               register_answer(b'302 Moved Temporarily', b'Contact: <sip:127.0.0.1:5999;transport=tls>\r\n'),
               register_answer(b'301 Moved Permanently', b'Contact: <sip:registrar2@127.0.0.1;transport=tls>;expires=60\r\n'),
               register_answer(b'403 Forbidden'), register_answer(b'404 Not Found'),
               register_answer(b'500 Server Internal Error', b'Retry-After: 1\r\n'), register_answer(b'503 Service Unavailable', b'Retry-After: 2\r\n'),
               register_answer(b'200 OK', b'Contact: $REGCONTACT;expires=60\r\nService-Route: <sip:orig@127.0.0.1:5061;lr;transport=tls>\r\n'),
               register_answer(b'200 OK', b'Contact: $REGCONTACT;expires=60\r\nService-Route: <sip:orig@127.0.0.1;lr>, <sip:term@127.0.0.1;lr>\r\n'
                                          b'Path: <sip:edge@127.0.0.1;lr>\r\n'),
               register_answer(b'200 OK', b'Contact: $REGCONTACT\r\nExpires: 0\r\n'),
               register_answer(b'200 OK', b'Contact: $REGCONTACT;expires=0\r\n'),
               register_answer(b'200 OK', b'Expires: 0\r\n'),
               register_answer(b'200 OK', b'Expires: 120\r\n'),
               register_answer(b'200 OK', b'Contact: <sip:1001@10.0.0.9:5061;transport=tls>;expires=300, $REGCONTACT;expires=30\r\n'),
               register_answer(b'200 OK', b'Contact: $REGCONTACT;expires=60;pub-gruu="sip:1001@127.0.0.1;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6";'
                                          b'temp-gruu="sip:tgruu.7@127.0.0.1;gr"\r\nRequire: gruu\r\n'),
               register_answer(b'200 OK', b'Contact: $REGCONTACT;expires=99999999999\r\n'),
               register_answer(b'100 Trying')):
    engine_put(b'$DO:QUIET', b'$DO:NETWORK', answer)
engine_put(b'$DO:QUIET', b'$DO:NETWORK', register_answer(b'401 Unauthorized', b'WWW-Authenticate: Digest realm="keltrano.test", nonce="r4"\r\n'),
           register_answer(b'200 OK', b'Contact: $REGCONTACT;expires=60\r\n'))

# The calls' media: RTP of the negotiated codec and telephone events, RTCP reports of each kind
# (RFC 3550, 3611), and what else reaches an RTP port (STUN, DTLS, ZRTP, junk), from the far end of
# the call up and of the ringing call once it is answered.
pcmu = b'\xff' * 160
rtcp_sr = struct.pack('>BBHIIIIII', 0x80, 200, 6, 0x1234abcd, 0xe0000000, 0, 8000, 5, 800)
rtcp_rr = struct.pack('>BBHIIIIIII', 0x81, 201, 7, 0x1234abcd, 0x55667788, 0x01000002, 10, 20, 0, 0)
rtcp_sdes = struct.pack('>BBHIBB', 0x81, 202, 3, 0x1234abcd, 1, 5) + b'far@1' + b'\x00'
rtcp_bye = struct.pack('>BBHI', 0x81, 203, 1, 0x1234abcd)
rtcp_app = struct.pack('>BBHI4s', 0x80, 204, 2, 0x1234abcd, b'KTAP')
rtcp_xr = struct.pack('>BBHIBBH', 0x80, 207, 3, 0x1234abcd, 4, 0, 2) + struct.pack('>II', 0xe0000000, 0)
stun = struct.pack('>HHI12s', 0x0001, 0, 0x2112A442, b'transaction1')
for packets in ([rtp(0, i, pcmu, marker=int(i == 1)) for i in range(1, 5)],
                [rtp(101, 40, event(5, False, 160), marker=1), rtp(101, 41, event(5, True, 320)), rtp(101, 42, event(5, True, 320))],
                [rtp(0, 3, pcmu, first=0xb0) + b'\x00\x00\x00\x04', rtp(0, 4, struct.pack('>HHI', 0xbede, 1, 0x10ab0000) + pcmu, first=0x90),
                 rtp(0, 5, struct.pack('>II', 1, 2) + pcmu, first=0x82), rtp(0, 6, pcmu, first=0x40), rtp(0, 7, b'', first=0x8f)],
                [rtp(8, 9, pcmu), rtp(96, 10, pcmu), rtp(0, 11, pcmu, ssrc=0x99)]):
    engine_put(*[b'$RTP' + p for p in packets])
for packets in ([rtcp_sr + rtcp_sdes], [rtcp_rr, rtcp_bye], [rtcp_app, rtcp_xr], [rtcp_sr[:6], struct.pack('>BBH', 0x80, 200, 0xffff)]):
    engine_put(*[b'$RTCP' + p for p in packets])
engine_put(b'$RTP' + stun, b'$RTP' + b'\x16\xfe\xfd' + b'\x00' * 40, b'$RTP' + b'\x10\x00\x00\x00ZRTP' + b'\x00' * 20, b'$RTP' + b'x')
engine_put(b'$DO:ANSWER', engine_request('ACK', 'ring', n()), *[b'$RINGRTP' + rtp(0, i, pcmu) for i in range(1, 3)], b'$RINGRTCP' + rtcp_sr)

# Many datagrams at once (the flood path): junk, a stranger's requests, the registrar's own, and
# junk at the media port.
engine_put(b'$FLOOD' + b'xxxxxxxx')
engine_put(b'$FLOOD$STRANGER' + engine_bytes(engine_request('OPTIONS', 'out', n())).replace(b'$PBX', b'127.0.0.2:5070'), engine_request('OPTIONS', 'out', n()))
engine_put(b'$FLOOD' + engine_bytes(engine_request('OPTIONS', 'out', n())))
engine_put(b'$FLOOD$RTP' + rtp(0, 1, pcmu))

# What RFC 3311, 3261 25.1, 8760 and 3515 ask of the engine that the table's rows check: an UPDATE
# in the early dialog (with and without an offer), a BYE after it, tabs and several spaces as
# white space, a challenge in each algorithm to a request in a call, a REFER to a tel: number.
engine_put(engine_request('UPDATE', 'ring', n(), [['Content-Type', 'application/sdp']], engine_sdp))
engine_put(engine_request('UPDATE', 'ring', n()), engine_request('BYE', 'ring', n()))
engine_put(engine_request('PRACK', 'ring', n(), [['RAck', '1 1 INVITE']]), engine_request('BYE', 'ring', n()))
for name, value in (('CSeq', '1\tOPTIONS'), ('Via', '\tSIP/2.0/UDP\t$PBX;branch=z9hG4bK-tab%d' % n()), ('From', '\t"Far End"\t<sip:2002@127.0.0.1>;tag=tab'),
                    ('CSeq', '1   OPTIONS'), ('To', '<sip:1001@127.0.0.1>\t')):
    engine_put(engine_replaced(engine_request('OPTIONS', 'out', n()), name, value))
engine_put(engine_replaced(engine_request('INVITE', 'out', n()), 'CSeq', '1\tINVITE'))
for algorithm in (b'SHA-256', b'MD5', b'sha-256'):
    engine_put(b'$DO:QUIET', b'$DO:HOLD', engine_answer(b'407 Proxy Authentication Required',
                                                        b'Proxy-Authenticate: Digest realm="keltrano.test", nonce="a1", algorithm=' + algorithm + b', qop="auth"\r\n', tag=False))
engine_put(engine_request('REFER', 'up', n(), [['Refer-To', '<tel:+15550100>']]))
engine_put(engine_request('REFER', 'up', n(), [['Refer-To', '<sip:30>']]))
put('fuzz_sipengine', engine_seeds)
