/*
 * Checks the message targets and the Winsock-style socket calls against a real peer on the
 * loopback address. A test creates a target whose procedure, Record, appends each delivered
 * message to the shared list notes; it then makes a socket or lookup call, serves events through
 * Peer::WaitFor or Serve, and reads the outcome from notes with Count and Last. Peer and sockets
 * share one thread, so nothing is delivered until events are served, and several tests rely on
 * that to look at the state between a call and its message.
 */
#include "TestWinsock.h"

#include "Peer.h"
#include "platform/gui/Application.h"
#include "platform/sockets/MessageTarget.h"
#include "platform/sockets/PosixSocket.h"
#include "platform/sockets/Winsock.h"

#include <QTest>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

using namespace winsock;
namespace ws = winsock;

namespace {

// One delivered message, kept with its four arguments so that a test can check them after the
// delivery.
struct Note {
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
};
// Shared by the targets of all tests here; a test that reads it clears it first, or messages from
// the test before would be counted.
std::vector<Note> notes;

LRESULT Record(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    notes.push_back({Window, Message, WParam, LParam});
    return 0;
}

// The class is registered on the first call only, because the tests share one process; each call
// still makes a new target.
HWND NewTarget() {
    if (!IsTargetClassRegistered("TestRecorder"))
        RegisterTargetClass("TestRecorder", &Record);
    return CreateMessageTarget("TestRecorder");
}

// Event is compared with the event half of LParam. The default -1 skips that comparison, which
// timer and lookup messages need because they carry no socket event.
int Count(UINT Message, int Event = -1) {
    int n = 0;
    for (const Note& note : notes)
        if (note.Message == Message && (Event < 0 || WSAGETSELECTEVENT(note.LParam) == Event))
            ++n;
    return n;
}

// Searches from the newest note back. The pointer leads into notes and holds only until the list
// changes; null means no match, so callers first make sure that Count has found one.
const Note* Last(UINT Message, int Event) {
    for (auto it = notes.rbegin(); it != notes.rend(); ++it)
        if (it->Message == Message && WSAGETSELECTEVENT(it->LParam) == Event)
            return &*it;
    return nullptr;
}

// Two different numbers, so that Count can tell socket events from lookup answers in the same
// list.
constexpr UINT SocketMessage = WM_USER + 101;
constexpr UINT LookupMessage = WM_USER + 102;

ws::sockaddr_in Loopback(quint16 Port) {
    ws::sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is given in host order and must be turned into network order; inet_addr below
    // already returns network order.
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    return a;
}

// An asynchronous socket connected to the peer, its notifications recorded.
SOCKET ConnectedSocket(HWND Window, Peer& P) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Selecting events before the connect makes the connect return at once, with its outcome
    // arriving later as FD_CONNECT.
    WSAAsyncSelect(s, Window, SocketMessage, FD_READ | FD_CONNECT | FD_CLOSE);
    const ws::sockaddr_in a = Loopback(P.Port());
    ws::connect(s, reinterpret_cast<const ws::sockaddr*>(&a), sizeof a);
    Peer::WaitFor([] { return Count(SocketMessage, FD_CONNECT) > 0; });
    // The client side can be connected before the peer has accepted it. Without this second wait,
    // Peer::Send could find no client and silently send nothing.
    Peer::WaitFor([&] { return P.Client() != nullptr; });
    return s;
}

// The condition is never met, so events are served for the full time. Tests use this to give an
// unwanted message the chance to show up.
void Serve(int Ms) {
    Peer::WaitFor([] { return false; }, Ms);
}

} // namespace

// ---------------------------------------------------------------------------------------------

void TestMessageTarget::postedMessagesArriveWhenServed() {
    notes.clear();
    const HWND w = NewTarget();
    QVERIFY(w != 0);
    QVERIFY(PostMessage(w, WM_USER + 1, 7, 8));
    QVERIFY(PostMessage(w, WM_USER + 2, 9, 10));
    QVERIFY(notes.empty()); // nothing before messages are served
    // Delivers both messages in the order they were posted, which the indexes below depend on.
    ProcessMessages();
    QCOMPARE(int(notes.size()), 2);
    QCOMPARE(notes[0].Message, WM_USER + 1);
    QCOMPARE(notes[0].WParam, WPARAM(7));
    QCOMPARE(notes[1].LParam, LPARAM(10));
    QCOMPARE(notes[1].Window, w);
    SetTargetSlot(w, 0, 1234);
    QCOMPARE(GetTargetSlot(w, 0), std::intptr_t(1234));
    // A slot that was never set reads as zero.
    QCOMPARE(GetTargetSlot(w, 5), std::intptr_t(0));
    DestroyMessageTarget(w);
    QVERIFY(!PostMessage(w, WM_USER, 0, 0));
}

void TestMessageTarget::messagesForADestroyedTargetAreDropped() {
    notes.clear();
    const HWND w = NewTarget();
    PostMessage(w, WM_USER, 0, 0);
    // This target stays alive, so only the false answer of the check can keep the message out of
    // notes.
    PostMessageChecked(NewTarget(), WM_USER + 3, 0, 0, [] { return false; });
    DestroyMessageTarget(w);
    // Created while the first WM_USER is still pending: if the old handle were given out again,
    // that message would reach the new target.
    const HWND again = NewTarget();
    QVERIFY(again != w); // handles are not reused
    ProcessMessages();
    QVERIFY(notes.empty());
}

void TestMessageTarget::timerDeliversTimerMessagesUntilKilled() {
    notes.clear();
    const HWND w = NewTarget();
    // An interval of zero is refused with 0; a timer that starts returns its own id.
    QCOMPARE(SetTimer(w, 1, 0), std::uintptr_t(0));
    QCOMPARE(SetTimer(w, 1, 20), std::uintptr_t(1));
    QCOMPARE(TargetTimerCount(w), 1);
    // Three ticks show that the timer repeats; a single one could also come from a timer that
    // fires once.
    QVERIFY(Peer::WaitFor([] { return Count(WM_TIMER) >= 3; }));
    QCOMPARE(notes.back().WParam, WPARAM(1));
    QVERIFY(KillTimer(w, 1));
    QCOMPARE(TargetTimerCount(w), 0);
    const int ticks = Count(WM_TIMER);
    // 80 ms is four intervals of 20 ms, so a timer still running would raise the count.
    Serve(80);
    QCOMPARE(Count(WM_TIMER), ticks);
    DestroyMessageTarget(w);
}

// ---------------------------------------------------------------------------------------------

void TestWinsock::initTestCase() {
    // Runs once before the other tests, and cleanupTestCase pairs it with WSACleanup. 0x0101 asks
    // for version 1.1.
    WSADATA data;
    QCOMPARE(WSAStartup(0x0101, &data), 0);
    QCOMPARE(data.wVersion, std::uint16_t(0x0101));
}

void TestWinsock::cleanupTestCase() {
    QCOMPARE(WSACleanup(), 0);
}

// Each POSIX error maps to one row of the table, which gives the code its name and text.
void TestWinsock::errorTableRows_data() {
    QTest::addColumn<int>("posixError");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("refused") << ECONNREFUSED << 10061 << "WSAECONNREFUSED"
                             << "Connection refused";
    // A non-blocking connect gives EINPROGRESS on POSIX, while Winsock callers test for
    // WSAEWOULDBLOCK to learn that it is under way.
    QTest::newRow("in progress is would-block") << EINPROGRESS << 10035 << "WSAEWOULDBLOCK"
                                                << "Operation would block";
    QTest::newRow("broken pipe is a reset") << EPIPE << 10054 << "WSAECONNRESET"
                                            << "Connection reset by peer";
    QTest::newRow("not permitted") << EPERM << 10013 << "WSAEACCES"
                                   << "Permission denied";
    // An error without a row becomes 12000 plus errno, so ENOENT, which is 2, gives 12002, and
    // FindWinsockError returns null for it.
    QTest::newRow("outside the table") << ENOENT << 12000 + ENOENT << ""
                                       << "";
    QTest::newRow("none") << 0 << 0 << ""
                          << "";
}

void TestWinsock::errorTableRows() {
    QFETCH(int, posixError);
    QFETCH(int, code);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QCOMPARE(posixsocket::WinsockError(posixError), code);
    const TWinsockError* row = FindWinsockError(code);
    QCOMPARE(row ? QString(row->Name) : QString(), name);
    QCOMPARE(row ? QString(row->Text) : QString(), text);
    if (row)
        QCOMPARE(row->Code, code);
}

void TestWinsock::errnoBecomesWinsockCodes_data() {
    // The number picks a case in the test's switch, because each call needs its own preparation.
    QTest::addColumn<int>("call");
    QTest::addColumn<int>("expected");
    QTest::newRow("recv on an unconnected socket") << 0 << WSAENOTCONN;
    QTest::newRow("send on a closed handle") << 1 << WSAENOTSOCK;
    QTest::newRow("unknown option") << 2 << WSAENOPROTOOPT;
    QTest::newRow("connect to a closed port") << 3 << WSAECONNREFUSED;
    QTest::newRow("bind to a port in use") << 4 << WSAEADDRINUSE;
}

void TestWinsock::errnoBecomesWinsockCodes() {
    QFETCH(int, call);
    QFETCH(int, expected);
    notes.clear();
    const HWND w = NewTarget();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    QVERIFY(s != INVALID_SOCKET);
    char buffer[4];
    int result = 0;
    Peer peer;
    switch (call) {
    case 0:
        result = recv(s, buffer, 4, 0);
        break;
    case 1:
        // Closed first, so that the send meets a handle that no longer names a socket.
        closesocket(s);
        result = send(s, "x", 1, 0);
        break;
    case 2:
        result = setsockopt(s, SOL_SOCKET, 0x1234, "\1\0\0\0", 4);
        break;
    case 3: {
        // Asynchronous: would-block now, the refusal in the high word of FD_CONNECT.
        WSAAsyncSelect(s, w, SocketMessage, FD_CONNECT);
        const ws::sockaddr_in a = Loopback(Peer::ClosedPort());
        result = ws::connect(s, reinterpret_cast<const ws::sockaddr*>(&a), sizeof a);
        QCOMPARE(result, SOCKET_ERROR);
        QCOMPARE(WSAGetLastError(), WSAEWOULDBLOCK);
        QVERIFY(Peer::WaitFor([] { return Count(SocketMessage, FD_CONNECT) > 0; }));
        QCOMPARE(int(WSAGETSELECTERROR(Last(SocketMessage, FD_CONNECT)->LParam)), expected);
        closesocket(s);
        DestroyMessageTarget(w);
        // Leaves before the common checks, which expect the row's code from the call itself and
        // not from a message.
        return;
    }
    case 4: {
        // The peer is still listening on this very address and port, so the bind has to fail.
        const ws::sockaddr_in a = Loopback(peer.Port());
        result = ws::bind(s, reinterpret_cast<const ws::sockaddr*>(&a), sizeof a);
        break;
    }
    }
    QCOMPARE(result, SOCKET_ERROR);
    QCOMPARE(WSAGetLastError(), expected);
    closesocket(s);
    DestroyMessageTarget(w);
}

void TestWinsock::connectReportsOnceWithItsError() {
    notes.clear();
    Peer peer;
    const HWND w = NewTarget();
    SOCKET s = ConnectedSocket(w, peer);
    // Leaves time for a repeated FD_CONNECT to arrive before the count is checked.
    Serve(50);
    QCOMPARE(Count(SocketMessage, FD_CONNECT), 1);
    QCOMPARE(int(WSAGETSELECTERROR(Last(SocketMessage, FD_CONNECT)->LParam)), 0);
    QCOMPARE(Last(SocketMessage, FD_CONNECT)->WParam, s);
    // A second connect on a connected socket fails at once.
    const ws::sockaddr_in a = Loopback(peer.Port());
    QCOMPARE(ws::connect(s, reinterpret_cast<const ws::sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    QCOMPARE(WSAGetLastError(), WSAEISCONN);
    closesocket(s);
    DestroyMessageTarget(w);
}

void TestWinsock::readIsReportedOnceUntilTheNextReceive() {
    notes.clear();
    Peer peer;
    const HWND w = NewTarget();
    SOCKET s = ConnectedSocket(w, peer);
    peer.Send("abc");
    QVERIFY(Peer::WaitFor([] { return Count(SocketMessage, FD_READ) == 1; }));
    // Comes while the first report has not been answered by a recv, so it must not add a second
    // message.
    peer.Send("def");
    Serve(60);
    QCOMPARE(Count(SocketMessage, FD_READ), 1); // no second one before a recv
    char buffer[16] = {};
    QCOMPARE(recv(s, buffer, 2, MSG_PEEK), 2); // a peek re-enables too
    // The peek left all six bytes in place, so the event is due again as soon as it is re-enabled.
    QVERIFY(Peer::WaitFor([] { return Count(SocketMessage, FD_READ) == 2; }));
    // TCP keeps no border between the two sends, so "abc" and "def" come out as one run of 6
    // bytes.
    QCOMPARE(recv(s, buffer, 16, 0), 6);
    QCOMPARE(QByteArray(buffer, 6), QByteArray("abcdef"));
    Serve(60);
    QCOMPARE(Count(SocketMessage, FD_READ), 2); // nothing left: nothing reported
    // An open connection without data gives WSAEWOULDBLOCK; a result of 0 would mean that the peer
    // has closed.
    QCOMPARE(recv(s, buffer, 16, 0), SOCKET_ERROR);
    QCOMPARE(WSAGetLastError(), WSAEWOULDBLOCK);
    closesocket(s);
    DestroyMessageTarget(w);
}

void TestWinsock::closeIsReportedOnceAlsoWithDataWaiting() {
    notes.clear();
    Peer peer;
    const HWND w = NewTarget();
    SOCKET s = ConnectedSocket(w, peer);
    peer.Send("last words");
    QVERIFY(Peer::WaitFor([] { return Count(SocketMessage, FD_READ) == 1; }));
    peer.CloseClient();
    // No recv has been made yet, so the close must be reported while ten bytes are still unread.
    QVERIFY(Peer::WaitFor([] { return Count(SocketMessage, FD_CLOSE) == 1; }));
    QCOMPARE(int(WSAGETSELECTERROR(Last(SocketMessage, FD_CLOSE)->LParam)), 0);
    char buffer[32] = {};
    // The reported close loses no data: the ten bytes of "last words" come first, and only the
    // next recv returns 0 for the end.
    QCOMPARE(recv(s, buffer, 32, 0), 10);
    QCOMPARE(recv(s, buffer, 32, 0), 0);
    Serve(60);
    QCOMPARE(Count(SocketMessage, FD_CLOSE), 1);
    closesocket(s);
    DestroyMessageTarget(w);
}

// An error of 0 means that the name must resolve to 127.0.0.1. The by-value lookup test uses the
// same rows, so a change here affects both.
void TestWinsock::lookupReportsHostEntryOrError_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("error");
    QTest::newRow("localhost") << QByteArray("localhost") << 0;
    QTest::newRow("dotted") << QByteArray("127.0.0.1") << 0;
    QTest::newRow("empty") << QByteArray("") << WSAHOST_NOT_FOUND;
    QTest::newRow("unknown name") << QByteArray("no-such-host.invalid") << WSAHOST_NOT_FOUND;
}

void TestWinsock::lookupReportsHostEntryOrError() {
    QFETCH(QByteArray, name);
    QFETCH(int, error);
    notes.clear();
    const HWND w = NewTarget();
    // The lookup fills this buffer after the call has returned, so it must live until the
    // completion message.
    std::vector<char> buffer(MAXGETHOSTSTRUCT);
    const HANDLE task =
        WSAAsyncGetHostByName(w, LookupMessage, name.constData(), buffer.data(), MAXGETHOSTSTRUCT);
    QVERIFY(task != 0);
    QVERIFY(notes.empty()); // never answered inside the call
    // Ten seconds instead of the default three, which leaves room for a slow resolver.
    QVERIFY(Peer::WaitFor([] { return Count(LookupMessage) == 1; }, 10000));
    QCOMPARE(notes[0].WParam, task);
    QCOMPARE(int(WSAGETASYNCERROR(notes[0].LParam)), error);
    if (error == 0) {
        // On success the buffer starts with the host entry, and the entry's pointers lead to data
        // in the same buffer, so it is read in place.
        const auto* entry = reinterpret_cast<const ws::hostent*>(buffer.data());
        QCOMPARE(int(entry->h_addrtype), AF_INET);
        QCOMPARE(int(entry->h_length), 4);
        QVERIFY(entry->h_addr_list[0] != nullptr);
        ws::u_long address = 0;
        std::memcpy(&address, entry->h_addr_list[0], 4);
        QCOMPARE(address, inet_addr("127.0.0.1"));
        QVERIFY(WSAGETASYNCBUFLEN(notes[0].LParam) <= MAXGETHOSTSTRUCT);
    }
    DestroyMessageTarget(w);
}

void TestWinsock::cancelledLookupReportsNothing() {
    notes.clear();
    const HWND w = NewTarget();
    // Filled with 'x' so that a late write by the cancelled lookup would show in the first byte.
    std::vector<char> buffer(MAXGETHOSTSTRUCT, 'x');
    const HANDLE task = WSAAsyncGetHostByName(w, LookupMessage, "localhost", buffer.data(), MAXGETHOSTSTRUCT);
    // No events have been served since the start, so the completion message cannot have been
    // delivered before the cancel.
    QCOMPARE(WSACancelAsyncRequest(task), 0);
    Serve(300);
    QCOMPARE(Count(LookupMessage), 0);
    QCOMPARE(buffer[0], 'x');
    // The first cancel ended the task, so its handle is no longer accepted.
    QCOMPARE(WSACancelAsyncRequest(task), SOCKET_ERROR);
    DestroyMessageTarget(w);
}

// The same lookups by value: the addresses are taken once, after the completion message.
void TestWinsock::lookupByValueHandsBackAddresses_data() {
    lookupReportsHostEntryOrError_data();
}

void TestWinsock::lookupByValueHandsBackAddresses() {
    QFETCH(QByteArray, name);
    QFETCH(int, error);
    notes.clear();
    const HWND w = NewTarget();
    const HANDLE task = ws::AsyncLookupHost(w, LookupMessage, name.constData());
    QVERIFY(task != 0);
    std::vector<ws::u_long> addresses;
    QVERIFY(notes.empty());
    QVERIFY(Peer::WaitFor([] { return Count(LookupMessage) == 1; }, 10000));
    QCOMPARE(notes[0].WParam, task);
    QCOMPARE(int(WSAGETASYNCERROR(notes[0].LParam)), error);
    // The code arrives twice, in the message and from this call, and the two must agree.
    QCOMPARE(ws::TakeLookupAddresses(task, addresses), error);
    // Searched and not compared as a whole, because a name may resolve to more than one address.
    if (error == 0)
        QVERIFY(std::find(addresses.begin(), addresses.end(), inet_addr("127.0.0.1")) != addresses.end());
    else
        QVERIFY(addresses.empty());
    // The first call used up the result, after a failed lookup too, so the same handle is now
    // invalid.
    QCOMPARE(ws::TakeLookupAddresses(task, addresses), WSAEINVAL);
    DestroyMessageTarget(w);
}

void TestWinsock::sendToAGonePeerRaisesNoSignal() {
    notes.clear();
    Peer peer;
    const HWND w = NewTarget();
    SOCKET s = ConnectedSocket(w, peer);
    peer.CloseClient();
    QVERIFY(Peer::WaitFor([] { return Count(SocketMessage, FD_CLOSE) == 1; }));
    // The first send may still be taken; the ones after the peer's reset fail with a code.
    int result = 0;
    // The reset needs time to come back, so up to 50 sends are tried with 5 ms of events after
    // each. A send may then fail with ECONNRESET or EPIPE; the EPIPE row of errorTableRows shows
    // that it also becomes 10054, WSAECONNRESET.
    for (int i = 0; i < 50 && result != SOCKET_ERROR; ++i) {
        result = send(s, "data", 4, 0);
        Serve(5);
    }
    // An unhandled SIGPIPE would have ended the whole process, so getting here is part of what is
    // tested.
    QCOMPARE(result, SOCKET_ERROR);
    QCOMPARE(WSAGetLastError(), WSAECONNRESET);
    closesocket(s);
    DestroyMessageTarget(w);
}

void TestWinsock::closedSocketsNotificationsAreDropped() {
    notes.clear();
    Peer peer;
    const HWND w = NewTarget();
    SOCKET s = ConnectedSocket(w, peer);
    // Lets messages left over from connecting arrive before the count is stored.
    Serve(20);
    const int before = int(notes.size());
    peer.Send("news");
    peer.CloseClient();
    // A plain sleep serves no events, so the data and the close reach the socket while notes stays
    // unchanged.
    QThread::msleep(30);
    // The receive queues FD_READ and FD_CLOSE; the close comes before they are served.
    char byte = 0;
    QCOMPARE(recv(s, &byte, 1, MSG_PEEK), 1);
    // The receive must not call the target's procedure itself; whatever it queued is still
    // undelivered.
    QCOMPARE(int(notes.size()), before);
    closesocket(s);
    // Both the posted messages and the event loop get their turn, and neither may bring a message
    // for the closed socket.
    ProcessMessages();
    Serve(30);
    QCOMPARE(int(notes.size()), before);
    DestroyMessageTarget(w);
}

void TestWinsock::inetAddr_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint32>("expected");
    // inet_addr returns network order, so htonl makes the expected value right on machines of
    // either byte order.
    QTest::newRow("loopback") << QByteArray("127.0.0.1") << quint32(htonl(0x7F000001));
    // Zero is a valid address here, so a caller has to test for INADDR_NONE and not for 0 to see a
    // failure.
    QTest::newRow("zeros") << QByteArray("0.0.0.0") << quint32(0);
    QTest::newRow("name") << QByteArray("localhost") << quint32(INADDR_NONE);
    QTest::newRow("empty") << QByteArray("") << quint32(INADDR_NONE);
    QTest::newRow("too big") << QByteArray("256.1.1.1") << quint32(INADDR_NONE);
}

void TestWinsock::inetAddr() {
    QFETCH(QByteArray, text);
    QFETCH(quint32, expected);
    QCOMPARE(quint32(inet_addr(text.constData())), expected);
}
