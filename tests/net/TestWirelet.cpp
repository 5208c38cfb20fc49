/*
 * Checks TWirelet, TThreadTimer and NthField, mostly against a Peer on the loopback address, by
 * what they return, raise, report and send. A typical test hooks the events into a string list,
 * connects, provokes one situation and compares the list, so the order of events is checked along
 * with their content. Exceptions become strings through Failure, which lets a data row name the
 * expected outcome. Notifications and timers arrive while messages are served, so a test waits
 * through Peer::WaitFor or Serve before it looks at a late effect. WinsockUsers, the start-up
 * count and SendStallLimit are shared by the whole process, and a test has to leave them as it
 * found them.
 */
#include "TestWirelet.h"

#include "Peer.h"
#include "common/ScriptedDialogs.h"
#include "net/Wirelet.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The failure of F as "<class>:<message>", or "none".
template <class F> QString Failure(F&& Operation) {
    // The order of the handlers decides the prefix. An EAbortError is also an ESockError, so it
    // has to be caught first, or an aborted read would come back as "ESockError:Socket readln
    // aborted".
    try {
        Operation();
    } catch (const EAbortError& e) {
        return "EAbortError:" + QString::fromStdString(e.Message());
    } catch (const ESockError& e) {
        return "ESockError:" + QString::fromStdString(e.Message());
    } catch (const ERangeError&) {
        // The message is dropped here, so rows that expect a range failure compare the bare class
        // name.
        return "ERangeError";
    } catch (const Exception& e) {
        return "Exception:" + QString::fromStdString(e.Message());
    } catch (const std::exception& e) {
        return "std:" + QString(e.what());
    }
    return "none";
}

// Records the component's events in order.
void Hook(TWirelet& W, QStringList& Log) {
    // The handlers hold Log by reference. A test can therefore add its own entries, such as a
    // caught failure, and see them in sequence with the events.
    W.OnConnect = [&Log](TObject*) { Log << "connect"; };
    W.OnDisconnect = [&Log](TObject*) { Log << "disconnect"; };
    W.OnConnectionFailed = [&Log](TObject*) { Log << "failed"; };
    W.OnHostResolved = [&Log](TObject*) { Log << "resolved"; };
    W.OnAborted = [&Log](TObject*) { Log << "aborted"; };
    W.OnDataArrival = [&Log](TObject*) {
        // How many arrivals are reported depends on how TCP splits the bytes, so just the first is
        // logged. Without this an exact comparison of the log would vary from run to run. Clearing
        // the log lets the next arrival show again.
        if (!Log.contains("data"))
            Log << "data";
    };
    W.OnSocketError = [&Log](TObject*, std::uint16_t Code, const std::string& Text) {
        // For code 10061 the entry reads "error 10061 10061:Connection refused", because the text
        // itself begins with the number.
        Log << QString("error %1 %2").arg(Code).arg(QString::fromStdString(Text));
    };
}

// A failing QVERIFY returns from this helper alone. The test is marked as failed, but its
// remaining lines still run.
void ConnectTo(TWirelet& W, Peer& P) {
    W.Host = "127.0.0.1";
    W.Port = P.Port();
    W.Connect();
    QVERIFY(W.IsConnected());
    // The system can complete a connection before the peer's own code has picked it up. Tests use
    // P.Client() right after this call, so the helper waits until that pointer is set.
    QVERIFY(Peer::WaitFor([&] { return P.Client() != nullptr; }));
}

// The condition is never true, so the wait lasts the full time while messages are served. Tests
// use it to give an unwanted late event the chance to show up.
void Serve(int Ms) {
    Peer::WaitFor([] { return false; }, Ms);
}

// The values repeat every 251 bytes, which doesn't divide the 65536-byte packet limit: 65536 % 251
// is 25. Bytes one full packet apart therefore differ, and a packet sent twice, left out or
// swapped breaks the comparison.
QByteArray Pattern(int Size) {
    QByteArray data(Size, '\0');
    for (int i = 0; i < Size; ++i)
        data[i] = static_cast<char>((i * 7) % 251);
    return data;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Core

void TestWireletCore::twoComponentsShareOneStartUp() {
    // The test starts from zero, so a component still alive from an earlier test would make it
    // fail here.
    QCOMPARE(TWirelet::WinsockUsers, 0);
    QCOMPARE(winsock::WinsockStartupCount(), 0);
    auto* first = new TWirelet();
    auto* second = new TWirelet();
    // Each component counts as a user, but the start-up itself happens once: two users, one
    // start-up.
    QCOMPARE(TWirelet::WinsockUsers, 2);
    QCOMPARE(winsock::WinsockStartupCount(), 1);

    // The six lines are expected in the component that brought the start-up about. The second one,
    // created while the library was already running, keeps an empty list.
    const TStringList& info = *first->WinsockInfo;
    QCOMPARE(info.Count(), 6);
    QCOMPARE(QString::fromStdString(info[0]), QString("Version= 1.1"));
    QCOMPARE(QString::fromStdString(info[1]), QString("High Version= 1.1"));
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test. "Description= " has 13 characters, hence a size above 13 means that some text follows
    // it.
    QVERIFY(info[2].rfind("Description= ", 0) == 0 && info[2].size() > 13);
    QCOMPARE(QString::fromStdString(info[3]), QString("System= Running"));
    // The prefix "Max Sockets= " is 13 characters long too, so the number starts at index 13.
    QVERIFY(info[4].rfind("Max Sockets= ", 0) == 0 && std::stoi(info[4].substr(13)) > 0);
    QCOMPARE(QString::fromStdString(info[5]), QString("Max Udp pack size= 65467"));
    QCOMPARE(second->WinsockInfo->Count(), 0);
    QVERIFY(first->Socket != TWirelet::NoSocket && second->Socket != first->Socket);

    delete first;
    QCOMPARE(TWirelet::WinsockUsers, 1);
    QCOMPARE(winsock::WinsockStartupCount(), 1); // the second still needs it
    // Connecting shows that the second component can still use the library after the first has
    // gone, which the counters alone would not prove.
    Peer peer;
    ConnectTo(*second, peer);
    delete second;
    QCOMPARE(TWirelet::WinsockUsers, 0);
    QCOMPARE(winsock::WinsockStartupCount(), 0);
}

void TestWireletCore::errorTexts_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("refused") << 10061 << "10061:Connection refused";
    QTest::newRow("would block") << 10035 << "10035:Operation would block";
    QTest::newRow("longest") << 10047 << "10047:Address family not supported by protocol family";
    QTest::newRow("lookup") << 11003 << "11003:Non-Recoverable error: FORMERR, REFUSED, NOTIMP";
    // A number without an entry gets a generic text holding the number, and zero is treated the
    // same way, not as success.
    QTest::newRow("not in the table") << 12345 << "Unknown Error No. 12345";
    QTest::newRow("zero") << 0 << "Unknown Error No. 0";
}

void TestWireletCore::errorTexts() {
    QFETCH(int, code);
    QFETCH(QString, text);
    TWirelet w;
    w.ReportLevel = 8;
    // The argument works in both directions. Its old content "stale" goes into the status text,
    // then the looked-up text replaces it, so a caller must initialise the string.
    std::string result = "stale";
    w.LookUpErrorMessage(static_cast<std::uint16_t>(code), result);
    QCOMPARE(QString::fromStdString(result), text);
    // The incoming text follows the report.
    QCOMPARE(QString::fromStdString(w.StatusText), QString("Looking Up Error Messagestale"));
}

void TestWireletCore::checkSocketError_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("failure");
    // 10035 is also the first argument of the call under test, and this row expects that code to
    // pass without a failure.
    QTest::newRow("would block") << 10035 << "none";
    QTest::newRow("refused") << 10061 << "ESockError:10061:Connection refused";
    QTest::newRow("unknown") << 12345 << "ESockError:Unknown Error No. 12345";
    // 9 and 10000 pass without a failure while 10061 and 12345 raise, so a code of exactly 10000
    // still belongs to the quiet side.
    QTest::newRow("small") << 9 << "none";
    QTest::newRow("base") << 10000 << "none";
}

void TestWireletCore::checkSocketError() {
    QFETCH(int, code);
    QFETCH(QString, failure);
    TWirelet w;
    QStringList log;
    Hook(w, log);
    // The code is set after the component exists and is hooked up, so that no socket call made
    // during construction can replace it before the check reads it.
    winsock::WSASetLastError(code);
    std::string text = "x";
    QCOMPARE(Failure([&] { w.CheckSocketError(10035, text); }), failure);
    QCOMPARE(w.LastErrorCode, code);
    if (failure == "none") {
        QVERIFY(log.isEmpty());
        // The text started as "x"; without a failure it has to come back empty, not untouched.
        QVERIFY(text.empty());
    } else {
        // "ESockError:" has 11 characters, so mid(11) leaves the bare message. The event carries
        // the same text as the exception, here for instance "error 12345 Unknown Error No. 12345".
        QCOMPARE(log, QStringList{QString("error %1 %2").arg(code).arg(failure.mid(11))});
    }
}

void TestWireletCore::timerArmsOnlyWithTimeOut() {
    TWirelet w;
    const HWND window = w.Timer->Window();
    // Zero means no limit: TimerOn then creates no timer on the window, and serving messages for
    // 50 ms sets neither flag.
    w.TimeOut = 0;
    w.TimerOn();
    QCOMPARE(TargetTimerCount(window), 0);
    Serve(50);
    QVERIFY(!w.TimedOut() && !w.AbortFlag());
    w.TimerOff();

    w.TimeOut = 40;
    w.TimerOn();
    QCOMPARE(TargetTimerCount(window), 1);
    QVERIFY(Peer::WaitFor([&] { return w.TimedOut(); }));
    // Expiry sets the abort flag and ends the wait as well as marking the time-out. A waiting loop
    // can stop on the first two, and TimedOut tells an expiry from an abort by the user.
    QVERIFY(w.AbortFlag() && w.WaitDone());
    QCOMPARE(TargetTimerCount(window), 0); // one shot

    // A negative limit is refused when the timer is switched on; the assignment itself raises
    // nothing here.
    w.TimeOut = -1;
    QCOMPARE(Failure([&] { w.TimerOn(); }), QString("ERangeError"));
}

void TestWireletCore::threadTimerRunsOnlyWhenComplete_data() {
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("handler");
    QTest::addColumn<bool>("runs");
    // The timer needs an interval above zero, Enabled and a handler together. Each following row
    // takes away one of the three and expects no tick.
    QTest::newRow("complete") << 20 << true << true << true;
    QTest::newRow("interval 0") << 0 << true << true << false;
    QTest::newRow("disabled") << 20 << false << true << false;
    QTest::newRow("no handler") << 20 << true << false << false;
}

void TestWireletCore::threadTimerRunsOnlyWhenComplete() {
    QFETCH(int, interval);
    QFETCH(bool, enabled);
    QFETCH(bool, handler);
    QFETCH(bool, runs);
    TThreadTimer timer;
    QCOMPARE(timer.Enabled(), true);
    QCOMPARE(timer.Interval(), 1000u);
    int ticks = 0;
    // The handler is set last, so in the complete case it is the handler's arrival that has to arm
    // the timer. Setters that looked at their own value alone would miss this.
    timer.SetInterval(static_cast<std::uint32_t>(interval));
    timer.SetEnabled(enabled);
    if (handler)
        timer.SetOnTimer([&](TObject* Sender) {
            QCOMPARE(Sender, static_cast<TObject*>(&timer));
            ++ticks;
        });
    // The count is taken from the window before messages are served, so a timer that was armed by
    // mistake is seen even if it hasn't ticked yet.
    QCOMPARE(TargetTimerCount(timer.Window()), runs ? 1 : 0);
    if (runs) {
        QVERIFY(Peer::WaitFor([&] { return ticks > 1; })); // repeats until disabled
    } else {
        Serve(150); // a quiet period: nothing may tick
        QCOMPARE(ticks, 0);
    }
}

void TestWireletCore::statusHandlerFailuresAreSwallowed() {
    TWirelet w;
    w.ReportLevel = 8;
    int calls = 0;
    // The handler throws at every call. Two calls and an updated StatusText show that the first
    // error neither stops Abort halfway nor keeps the later status from being stored and reported.
    w.OnStatus = [&](TObject* Sender, const std::string&) {
        QCOMPARE(Sender, static_cast<TObject*>(&w));
        ++calls;
        throw Exception("handler failed");
    };
    QCOMPARE(Failure([&] { w.Abort(); }), QString("none"));
    QCOMPARE(calls, 2); // "Abort", "Canceling"
    QCOMPARE(QString::fromStdString(w.StatusText), QString("Canceling"));
    QVERIFY(w.AbortFlag());

    // A failing timer handler goes to the error report.
    ScriptedDialogs dialogs;
    TThreadTimer timer;
    timer.SetInterval(10);
    timer.SetOnTimer([&](TObject*) {
        // Switching the timer off before throwing keeps it from ticking again while the error is
        // shown, which would add further reports.
        timer.SetEnabled(false);
        throw Exception("tick failed");
    });
    QVERIFY(Peer::WaitFor([&] { return !dialogs.shown.empty(); }));
    // The report adds a full stop to the exception's message, so "tick failed" becomes "tick
    // failed.".
    QCOMPARE(dialogs.shown[0].text, QString("tick failed."));
}

void TestWireletCore::nthField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("delimiter");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("field");
    // Fields count from 1 and the delimiter belongs to none of them, so "a:b:c" gives "b" for
    // field 2.
    QTest::newRow("between two colons") << "a:b:c" << QChar(':') << 2 << "b";
    QTest::newRow("last") << "a:b:c" << QChar(':') << 3 << "c";
    QTest::newRow("no delimiter") << "abc" << QChar(':') << 1 << "abc";
    QTest::newRow("empty text") << "" << QChar(':') << 1 << "";
    // An empty field between two delimiters and a field past the end both come back as an empty
    // string, so a caller can't tell them apart by the result.
    QTest::newRow("adjacent delimiters") << "a::c" << QChar(':') << 2 << "";
    QTest::newRow("beyond the last") << "a:b" << QChar(':') << 3 << "";
    // Just the given delimiter cuts the text. Splitting at "<" leaves the closing ">" in the
    // field, and the caller has to remove it.
    QTest::newRow("address in brackets") << "Name <x@y.hu>" << QChar('<') << 2 << "x@y.hu>";
    QTest::newRow("after the colon") << "To: x@y.hu" << QChar(':') << 2 << " x@y.hu";
}

void TestWireletCore::nthField() {
    QFETCH(QString, text);
    QFETCH(QChar, delimiter);
    QFETCH(int, n);
    QFETCH(QString, field);
    QCOMPARE(QString::fromStdString(NthField(text.toStdString(), delimiter.toLatin1(), n)), field);
}

// ---------------------------------------------------------------------------------------------
// Connection lifecycle

void TestWireletConnect::connectsByAddressOrName_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("dotted address") << "127.0.0.1" << QStringList{"connect"};
    // A name goes through a lookup, which reports "resolved" ahead of "connect". A dotted address
    // needs none, so its row expects the single event.
    QTest::newRow("name") << "localhost" << QStringList{"resolved", "connect"};
}

void TestWireletConnect::connectsByAddressOrName() {
    QFETCH(QString, host);
    QFETCH(QStringList, events);
    Peer peer;
    TWirelet w;
    QStringList log;
    Hook(w, log);
    w.Host = host.toStdString();
    w.Port = peer.Port();
    w.TimeOut = 5000;
    w.Connect();
    QVERIFY(w.IsConnected());
    QCOMPARE(log, events);
    // Address and port are both kept in network byte order, which is why the port is converted
    // with htons before comparing.
    QCOMPARE(w.RemoteAddress.sin_addr.s_addr, winsock::inet_addr("127.0.0.1"));
    QCOMPARE(w.RemoteAddress.sin_port, winsock::htons(peer.Port()));
    QVERIFY(Peer::WaitFor([&] { return peer.Connections == 1; }));
    QVERIFY(!w.Timer->Enabled());
}

void TestWireletConnect::nullRemoteAddress_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("handler");
    // An empty host, the zero address and a name that can't be found all end in the same error.
    // The .invalid domain is reserved and never resolves.
    for (const char* host : {"", "0.0.0.0", "no-such-host.invalid"}) {
        QTest::newRow(qPrintable(QString("'%1' with handler").arg(host))) << host << true;
        QTest::newRow(qPrintable(QString("'%1' without handler").arg(host))) << host << false;
    }
}

void TestWireletConnect::nullRemoteAddress() {
    QFETCH(QString, host);
    QFETCH(bool, handler);
    TWirelet w;
    QStringList log;
    Hook(w, log);
    w.Host = host.toStdString();
    // With a port nobody listens on, a connection attempted by mistake would leave "failed" in the
    // log, which must stay empty below.
    w.Port = Peer::ClosedPort();
    w.TimeOut = 10000;
    int asked = 0;
    if (handler)
        w.OnInvalidHost = [&](bool& Handled) {
            // Claiming to have handled the host without changing it must not lead to a second
            // question or an endless loop: the handler is asked once and the error follows.
            ++asked;
            Handled = true; // without repairing the host
        };
    QCOMPARE(Failure([&] { w.Connect(); }), QString("ESockError:Null Remote Address"));
    QCOMPARE(asked, handler ? 1 : 0);
    QVERIFY(log.isEmpty()); // no OnConnectionFailed, nothing resolved
    QVERIFY(!w.IsConnected());
}

void TestWireletConnect::invalidHostHandlerCanRepairTheHost() {
    Peer peer;
    TWirelet w;
    w.Port = peer.Port();
    // The host starts out empty. The handler fills it in and sets Handled, and the same Connect
    // call has to go on with the new value without being called again.
    w.OnInvalidHost = [&](bool& Handled) {
        w.Host = "127.0.0.1";
        Handled = true;
    };
    w.Connect();
    QVERIFY(w.IsConnected());
}

void TestWireletConnect::closedPortFailsTheConnection() {
    TWirelet w;
    QStringList log;
    Hook(w, log);
    w.Host = "127.0.0.1";
    w.Port = Peer::ClosedPort();
    // The operand is worked out before anything is appended. Events fired inside Connect thus
    // enter the log first, and the entry for the exception comes after them.
    log << "raised " + Failure([&] { w.Connect(); });
    QCOMPARE(log, (QStringList{"failed", "raised ESockError:Connection Failed"}));
    QVERIFY(!w.IsConnected());
    QVERIFY(!w.Timer->Enabled());
}

void TestWireletConnect::abortEndsTheWait_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("events");
    // A cancelled lookup raises without OnConnectionFailed; that event belongs to an attempt to
    // connect, as in the next row.
    QTest::newRow("during the lookup") << "localhost"
                                       << "ESockError:Host Lookup Canceled" << QStringList{};
    QTest::newRow("during the connection") << "127.0.0.1"
                                           << "ESockError:Connection Canceled" << QStringList{"failed"};
}

void TestWireletConnect::abortEndsTheWait() {
    QFETCH(QString, host);
    QFETCH(QString, failure);
    QFETCH(QStringList, events);
    Peer peer;
    TWirelet w;
    QStringList log;
    Hook(w, log);
    w.Host = host.toStdString();
    w.Port = peer.Port();
    // At this level the start of a wait is reported as "Timer On", which gives the handler below a
    // moment that is certain to lie inside the wait. For a name that first wait is the lookup, for
    // a dotted address it is the connection.
    w.ReportLevel = 8;
    // A handler that runs as the wait begins cancels it.
    w.OnStatus = [&](TObject*, const std::string& Status) {
        if (Status == "Timer On")
            w.Abort();
    };
    QCOMPARE(Failure([&] { w.Connect(); }), failure);
    QCOMPARE(log, events);
    // Connect leaves the flag standing after an abort, whereas a failed ReadLn or Write clears it.
    // An operation started next may meet it.
    QVERIFY(w.AbortFlag()); // left set
    QVERIFY(!w.Timer->Enabled());
    // The handler goes before messages are served again, so that a later "Timer On" can't abort a
    // second time.
    w.OnStatus = nullptr;
    Serve(200);
    if (host == "localhost") {
        QVERIFY(!w.WaitDone()); // the withdrawn lookup reports nothing later
        QVERIFY(!w.IsConnected());
    } else {
        // The attempt is not withdrawn: the late answer still connects.
        QVERIFY(w.IsConnected());
        QCOMPARE(log, (QStringList{"failed", "connect"}));
        QCOMPARE(Failure([&] { w.Connect(); }), QString("ESockError:Already connected"));
    }
}

void TestWireletConnect::onlyAFailedLookupAsksForAnotherHost() {
    TWirelet w;
    w.Port = 1;
    int asked = 0;
    // The handler leaves its argument alone, so the failure of the lookup stands and is raised
    // after one question.
    w.OnInvalidHost = [&](bool&) { ++asked; };
    w.Host = ""; // no lookup finds it
    QCOMPARE(Failure([&] { w.Connect(); }), QString("ESockError:Null Remote Address"));
    QCOMPARE(asked, 1);

    // A cancelled lookup is told apart by its kind, not its text, and asks nothing.
    w.ReportLevel = 8;
    w.OnStatus = [&](TObject*, const std::string& Status) {
        if (Status == "Timer On")
            w.Abort();
    };
    w.Host = "localhost";
    try {
        w.Connect();
        QFAIL("the cancelled lookup did not fail");
    } catch (const EHostLookupError& e) {
        // Two separate kinds are checked: the lookup's own reason, cancelled, and the general
        // socket failure, aborted.
        QCOMPARE(int(e.LookupKind), int(EHostLookupError::lkCanceled));
        QCOMPARE(int(e.Kind), int(TSockFailure::sfAborted));
    }
    // The count is still 1 from the empty host, which proves that the cancelled lookup didn't ask.
    QCOMPARE(asked, 1);
}

void TestWireletConnect::unansweredConnectTimesOut() {
    // A listener whose backlog is full leaves further attempts unanswered.
    namespace ws = winsock;
    ws::WSADATA data;
    // The raw listener is created before any component exists, so the test starts the library
    // itself. The matching WSACleanup at the end keeps the start-up count balanced for other
    // tests.
    ws::WSAStartup(0x0101, &data);
    const ws::SOCKET listener = ws::socket(ws::AF_INET, ws::SOCK_STREAM, 0);
    ws::sockaddr_in address{};
    address.sin_family = ws::AF_INET;
    address.sin_addr.s_addr = ws::inet_addr("127.0.0.1");
    QCOMPARE(ws::bind(listener, reinterpret_cast<const ws::sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(ws::listen(listener, 0), 0);
    // The address was bound with port 0, which lets the system choose a free one. getsockname then
    // writes the chosen port back for the components to use.
    int length = sizeof address;
    ws::getsockname(listener, reinterpret_cast<ws::sockaddr*>(&address), &length);
    std::vector<std::unique_ptr<TWirelet>> fillers;
    QString failure = "none";
    QStringList log;
    // How many connections a backlog of 0 still accepts depends on the system. The loop therefore
    // keeps connecting until an attempt fails, and gives up after eight.
    for (int i = 0; i < 8 && failure == "none"; ++i) {
        auto w = std::make_unique<TWirelet>();
        // Earlier attempts log "connect"; clearing here leaves just the events of the last one,
        // the attempt that timed out.
        log.clear();
        Hook(*w, log);
        w->Host = "127.0.0.1";
        w->Port = ws::ntohs(address.sin_port);
        w->TimeOut = 300;
        QElapsedTimer clock;
        clock.start();
        failure = Failure([&] { w->Connect(); });
        if (failure != "none") {
            // The lower bound is 20 ms under the limit of 300 to allow for timer rounding; the
            // upper one leaves room for a busy machine.
            QVERIFY2(clock.elapsed() >= 280 && clock.elapsed() < 2000,
                     qPrintable(QString::number(clock.elapsed())));
            QVERIFY(!w->IsConnected());
        }
        // The connected components must stay alive. Destroying one would free its place in the
        // backlog, and the next attempt could be answered.
        fillers.push_back(std::move(w));
    }
    QCOMPARE(failure, QString("ESockError:Connection Timed out"));
    QCOMPARE(log, QStringList{"failed"});
    // The components go while log still exists, since their handlers write into it, and before the
    // listener and the library are closed down.
    fillers.clear();
    ws::closesocket(listener);
    ws::WSACleanup();
}

void TestWireletConnect::connectWhileConnected() {
    Peer peer;
    TWirelet w;
    ConnectTo(w, peer);
    QStringList statuses;
    // Reporting is switched on after the first connection, so the list holds the second call
    // alone. Its single entry shows that the refusal comes before the host is resolved.
    w.ReportLevel = 8;
    w.OnStatus = [&](TObject*, const std::string& Status) { statuses << QString::fromStdString(Status); };
    QCOMPARE(Failure([&] { w.Connect(); }), QString("ESockError:Already connected"));
    QCOMPARE(statuses, QStringList{"Connecting"});
    QVERIFY(w.IsConnected());
    Serve(50);
    QVERIFY(peer.Received.isEmpty());
    QCOMPARE(peer.Connections, 1);
}

void TestWireletConnect::disconnectLeavesAFreshSocket() {
    Peer peer;
    peer.Greeting = {"220 hello\r\n"};
    TWirelet w;
    QStringList log;
    Hook(w, log);
    ConnectTo(w, peer);
    const winsock::SOCKET first = w.Socket;
    QCOMPARE(QString::fromStdString(w.ReadLn()), QString("220 hello\r\n"));
    w.Disconnect();
    QVERIFY(!w.IsConnected());
    // The new handle has to differ from the old one as well as be valid, otherwise a socket that
    // was simply kept would pass.
    QVERIFY(w.Socket != first && w.Socket != TWirelet::NoSocket);
    QCOMPARE(log.count("disconnect"), 1);
    QVERIFY(Peer::WaitFor([&] { return peer.Client()->state() == QAbstractSocket::UnconnectedState; }));

    w.Connect();
    QVERIFY(w.IsConnected());
    QVERIFY(Peer::WaitFor([&] { return peer.Connections == 2; }));
    // The peer greets each connection, so receiving the line again proves that the fresh socket
    // reads properly and holds nothing from the first session.
    QCOMPARE(QString::fromStdString(w.ReadLn()), QString("220 hello\r\n"));
}

void TestWireletConnect::disconnectWithoutConnection() {
    TWirelet w;
    QStringList log;
    Hook(w, log);
    const winsock::SOCKET first = w.Socket;
    // Without a connection the event is still raised and the socket still replaced, so callers
    // need no check of their own before this call.
    w.Disconnect();
    QCOMPARE(log, QStringList{"disconnect"});
    QVERIFY(w.Socket != first && w.Socket != TWirelet::NoSocket);

    // A failing handler's error comes through, and a fresh socket is there all the same.
    w.OnDisconnect = [](TObject*) { throw Exception("handler failed"); };
    const winsock::SOCKET second = w.Socket;
    // Unlike an error in OnStatus, one thrown by OnDisconnect reaches the caller. The replacement
    // of the socket must not depend on the handler returning normally.
    QCOMPARE(Failure([&] { w.Disconnect(); }), QString("Exception:handler failed"));
    QVERIFY(w.Socket != second && w.Socket != TWirelet::NoSocket);
    w.OnDisconnect = nullptr;
    Peer peer;
    ConnectTo(w, peer);
}

void TestWireletConnect::checkConnection_data() {
    QTest::addColumn<int>("handler"); // 0 none, 1 connects, 2 only says handled, 3 declines
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("asked");
    QTest::newRow("no handler") << 0 << "Exception:Not Connected" << 0;
    QTest::newRow("handler connects") << 1 << "none" << 1;
    // Saying "handled" isn't enough: the check has to look at the connection itself after the
    // handler returns, and fail if there is none.
    QTest::newRow("handler only says handled") << 2 << "Exception:Not Connected" << 1;
    QTest::newRow("handler declines") << 3 << "Exception:Not Connected" << 1;
}

void TestWireletConnect::checkConnection() {
    QFETCH(int, handler);
    QFETCH(QString, failure);
    QFETCH(int, asked);
    Peer peer;
    TWirelet w;
    w.Host = "127.0.0.1";
    w.Port = peer.Port();
    int calls = 0;
    if (handler)
        w.OnConnectionRequired = [&](bool& Handled) {
            ++calls;
            // The handler connects from inside CheckConnection, so that call must not count as a
            // wait in progress, or Connect would be refused as busy.
            if (handler == 1)
                w.Connect();
            Handled = handler != 3;
        };
    QCOMPARE(Failure([&] { w.CheckConnection(); }), failure);
    QCOMPARE(calls, asked);
}

void TestWireletConnect::peerCloseWithoutDataDisconnects() {
    Peer peer;
    TWirelet w;
    QStringList log;
    Hook(w, log);
    ConnectTo(w, peer);
    peer.CloseClient();
    QVERIFY(Peer::WaitFor([&] { return !w.IsConnected(); }));
    QCOMPARE(log, (QStringList{"connect", "disconnect"}));
    // Reading from a socket that isn't connected gives an empty line at once and raises nothing.
    QCOMPARE(QString::fromStdString(w.ReadLn()), QString()); // the socket is a fresh one now
}

void TestWireletConnect::peerCloseWithDataWaitingKeepsTheConnection() {
    Peer peer;
    peer.Greeting = {"221 bye\r\n"};
    peer.CloseAfterGreeting = true;
    TWirelet w;
    QStringList log;
    Hook(w, log);
    ConnectTo(w, peer);
    QVERIFY(Peer::WaitFor([&] { return peer.Client()->state() == QAbstractSocket::UnconnectedState; }));
    QVERIFY(Peer::WaitFor([&] { return log.contains("data"); }));
    // The peer has already closed by now. The extra 100 ms let a close notification arrive, which
    // must not drop the connection while unread data remains.
    Serve(100);
    QVERIFY(w.IsConnected());
    QVERIFY(!log.contains("disconnect"));
    QCOMPARE(QString::fromStdString(w.ReadLn()), QString("221 bye\r\n"));
    // Once the waiting line has been taken, the closed connection shows as an empty result.
    QCOMPARE(QString::fromStdString(w.ReadLn()), QString());
}

// ---------------------------------------------------------------------------------------------
// Line and stream I/O

void TestWireletIO::readLn_data() {
    QTest::addColumn<QByteArrayList>("parts");
    QTest::addColumn<bool>("close");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::newRow("CR LF kept") << QByteArrayList{"220 ready\r\n"} << false
                                << QByteArrayList{"220 ready\r\n"};
    QTest::newRow("two lines in one packet")
        << QByteArrayList{"250 a\r\n250 b\r\n"} << false << QByteArrayList{"250 a\r\n", "250 b\r\n"};
    // The break between CR and LF falls across two segments, so the reader has to keep what it has
    // until the LF arrives.
    QTest::newRow("one line in segments")
        << QByteArrayList{"22", "0 re", "ady\r", "\n"} << false << QByteArrayList{"220 ready\r\n"};
    // LF alone ends a line. The "y" after it stays unread and isn't part of the result.
    QTest::newRow("bare LF") << QByteArrayList{"x\ny"} << false << QByteArrayList{"x\n"};
    // Text without a line end is not handed out when the peer closes: "half" is lost and the
    // caller gets an empty string, the same as with no data.
    QTest::newRow("peer closes before a line") << QByteArrayList{"half"} << true << QByteArrayList{""};
    QTest::newRow("peer closes at once") << QByteArrayList{} << true << QByteArrayList{""};
}

void TestWireletIO::readLn() {
    QFETCH(QByteArrayList, parts);
    QFETCH(bool, close);
    QFETCH(QByteArrayList, lines);
    Peer peer;
    peer.Greeting = parts;
    // The pause between parts makes them arrive separately; sent back to back, TCP could join them
    // into one packet and the row on segments would test nothing.
    peer.Gap = 40;
    peer.CloseAfterGreeting = close;
    TWirelet w;
    w.TimeOut = 5000;
    ConnectTo(w, peer);
    for (const QByteArray& line : lines)
        QCOMPARE(QByteArray::fromStdString(w.ReadLn()), line);
    QVERIFY(!w.Timer->Enabled());
}

// The base reads no reply code: any line protocol's first reply line comes back as it is.
void TestWireletIO::transactionReturnsTheFirstLine_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("next");
    QTest::newRow("continuation left waiting")
        << QByteArray("250-first\r\n250 last\r\n") << QByteArray("250 last\r\n");
    QTest::newRow("no digits") << QByteArray("* OK hello\r\n") << QByteArray();
    // 99999 doesn't fit in 16 bits. The row makes sure that no numeric conversion stands in the
    // way of returning the text.
    QTest::newRow("beyond a 16-bit code") << QByteArray("99999 x\r\n") << QByteArray();
    QTest::newRow("peer closes") << QByteArray() << QByteArray();
}

void TestWireletIO::transactionReturnsTheFirstLine() {
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, next);
    Peer peer;
    if (reply.isEmpty())
        peer.CloseWhenSilent = true;
    else
        peer.Replies = {reply};
    TWirelet w;
    w.TimeOut = 5000;
    QStringList replies;
    w.OnStatus = [&](TObject*, const std::string& Status) { replies << QString::fromStdString(Status); };
    ConnectTo(w, peer);
    std::string result;
    QCOMPARE(Failure([&] { result = w.Transaction("NOOP"); }), QString("none"));
    QCOMPARE(peer.Received, QByteArray("NOOP\r\n"));
    // For "250-first" the LF is at index 10, so 11 bytes are kept, line end included. For an empty
    // reply indexOf gives -1, the length becomes 0 and the expected line is empty.
    const QByteArray firstLine = reply.left(reply.indexOf('\n') + 1);
    QCOMPARE(QByteArray::fromStdString(result), firstLine);
    // An empty result is not reported as a status, so a peer that closes leaves the list empty.
    QCOMPARE(replies, reply.isEmpty() ? QStringList() : QStringList{QString::fromLatin1(firstLine)});
    if (!next.isEmpty())
        QCOMPARE(QByteArray::fromStdString(w.ReadLn()), next);
}

void TestWireletIO::statusLevels_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("statuses");
    QTest::newRow("0") << 0 << QStringList{};
    QTest::newRow("1") << 1 << QStringList{"250 ok\r\n"};
    QTest::newRow("4") << 4 << QStringList{"Sending Buffer", "250 ok\r\n", "Request Close Socket"};
    // The order shows how the calls nest: Transaction goes through Writeln, Write and the sending
    // of the buffer, then ReadLn. Each waiting step is framed by "Timer On" and "Timer Off".
    // Changing the inner calls changes this list.
    QTest::newRow("8") << 8
                       << QStringList{"Connecting",  "Resolve Host", "Timer On",      "Timer Off",
                                      "Transaction", "Writeln",      "Write",         "Sending Buffer",
                                      "Timer On",    "Timer Off",    "ReadLn",        "Timer On",
                                      "Timer Off",   "250 ok\r\n",   "Disconnecting", "Request Close Socket"};
}

void TestWireletIO::statusLevels() {
    QFETCH(int, level);
    QFETCH(QStringList, statuses);
    Peer peer;
    peer.Replies = {"250 ok\r\n"};
    TWirelet w;
    w.ReportLevel = level;
    // At level 0 nothing is reported and StatusText must keep this value; a level that filters the
    // event but still stores the text would fail.
    w.StatusText = "untouched";
    QStringList seen;
    w.OnStatus = [&](TObject*, const std::string& Status) { seen << QString::fromStdString(Status); };
    w.Host = "127.0.0.1";
    w.Port = peer.Port();
    w.Connect();
    w.Transaction("NOOP");
    w.Disconnect();
    QCOMPARE(seen, statuses);
    QCOMPARE(QString::fromStdString(w.StatusText),
             statuses.isEmpty() ? QString("untouched") : statuses.last());
}

void TestWireletIO::readLnTimesOut() {
    Peer peer;
    TWirelet w;
    QStringList log;
    Hook(w, log);
    w.TimeOut = 300;
    ConnectTo(w, peer);
    // This removes the "connect" entry, so the log starts with the read.
    log.clear();
    QElapsedTimer clock;
    clock.start();
    log << Failure([&] { w.ReadLn(); });
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(log, (QStringList{"aborted", "EAbortError:Socket readln aborted"}));
    QVERIFY2(elapsed >= 280 && elapsed < 2000, qPrintable(QString::number(elapsed)));
    // The read clears the flag it ended on. Left set, it would make the next operation fail, as
    // leftOverAbortFailsOneWrite shows.
    QVERIFY(!w.AbortFlag());
    QVERIFY(!w.Timer->Enabled());
    QCOMPARE(TargetTimerCount(w.Timer->Window()), 0);

    // The next operation starts clean.
    peer.Replies = {"250 still here\r\n"};
    QCOMPARE(QString::fromStdString(w.Transaction("NOOP")), QString("250 still here\r\n"));
}

void TestWireletIO::readLnAbortedFromATimer() {
    Peer peer;
    TWirelet w;
    QStringList log;
    Hook(w, log);
    ConnectTo(w, peer);
    log.clear();
    // The single shot can fire only because ReadLn serves events while it waits; a blocking read
    // would hang here.
    QTimer::singleShot(150, [&] { w.Abort(); });
    QElapsedTimer clock;
    clock.start();
    log << Failure([&] { w.ReadLn(); });
    QCOMPARE(log, (QStringList{"aborted", "EAbortError:Socket readln aborted"}));
    QVERIFY(clock.elapsed() >= 140);
    QVERIFY(!w.AbortFlag());
    // An aborted read leaves the connection open, and the following write has to reach the same
    // peer.
    w.Write("after\r\n");
    QVERIFY(Peer::WaitFor([&] { return peer.Received == "after\r\n"; }));
}

void TestWireletIO::drippingPeerCannotHoldReadLn() {
    Peer peer;
    peer.Greeting = QByteArrayList();
    for (int i = 0; i < 100; ++i)
        peer.Greeting << "x";
    // A hundred bytes 25 ms apart take about 2.5 seconds. The limit of 300 ms has to cover the
    // whole line: if each byte restarted it, the read would last past the 2000 ms allowed below.
    peer.Gap = 25;
    TWirelet w;
    w.TimeOut = 300;
    ConnectTo(w, peer);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(Failure([&] { w.ReadLn(); }), QString("EAbortError:Socket readln aborted"));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

void TestWireletIO::overlongLineFails() {
    Peer peer;
    // 70000 bytes exceed the 65536 a line may take before its end is found. The limit keeps a peer
    // that never ends its line from growing the buffer without bound.
    peer.Greeting = {QByteArray(70000, 'a') + "\r\n"};
    TWirelet w;
    w.TimeOut = 5000;
    ConnectTo(w, peer);
    QCOMPARE(Failure([&] { w.ReadLn(); }), QString("ESockError:Line too long: no line end in 65536 bytes"));
    QVERIFY(!w.Timer->Enabled());
    QCOMPARE(TargetTimerCount(w.Timer->Window()), 0);
}

void TestWireletIO::writeLengths_data() {
    QTest::addColumn<bool>("writeln");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("sent");
    QTest::newRow("Write 65535") << false << 65535 << "none" << 65535;
    QTest::newRow("Write 65536") << false << 65536 << "ERangeError" << 0;
    QTest::newRow("Write 70000") << false << 70000 << "ERangeError" << 0;
    // Writeln adds CR and LF, so the longest text is two bytes shorter than for Write: 65533 + 2 =
    // 65535, while 65534 + 2 is one too many.
    QTest::newRow("Writeln 65533") << true << 65533 << "none" << 65535;
    QTest::newRow("Writeln 65534") << true << 65534 << "ERangeError" << 0;
    QTest::newRow("Write empty") << false << 0 << "none" << 0;
}

void TestWireletIO::writeLengths() {
    QFETCH(bool, writeln);
    QFETCH(int, length);
    QFETCH(QString, failure);
    QFETCH(int, sent);
    Peer peer;
    TWirelet w;
    ConnectTo(w, peer);
    const std::string text(static_cast<std::size_t>(length), 'w');
    QCOMPARE(Failure([&] { writeln ? w.Writeln(text) : w.Write(text); }), failure);
    // The marker travels behind the text on the same connection. Once it has arrived, whatever was
    // sent before has arrived too, and a refused write must have left nothing but this one byte.
    w.Write("|");
    QVERIFY(Peer::WaitFor([&] { return peer.Received.endsWith('|'); }));
    QCOMPARE(peer.Received.size(), sent + 1);
}

void TestWireletIO::leftOverAbortFailsOneWrite() {
    Peer peer;
    TWirelet w;
    QStringList log;
    Hook(w, log);
    ConnectTo(w, peer);
    log.clear();
    w.Cancel(); // as a cancelled wait leaves it
    log << Failure([&] { w.Write("A"); });
    QCOMPARE(log, (QStringList{"aborted", "EAbortError:Socket send aborted"}));
    // The first write used up the abort, so the second goes through without any reset by the
    // caller.
    w.Write("B");
    // "A" would have arrived before "B" on the same connection.
    QVERIFY(Peer::WaitFor([&] { return !peer.Received.isEmpty(); }));
    QCOMPARE(peer.Received, QByteArray("B"));
}

void TestWireletIO::sendStreamInChunks() {
    Peer peer;
    TWirelet w;
    ConnectTo(w, peer);
    const QByteArray data = Pattern(150000);
    TMemoryStream stream;
    stream.WriteBuffer(data.constData(), data.size());
    QList<int> packets;
    int before = 0;
    w.OnPacketSent = [&](TObject*) {
        // StreamBytesSent is a running total, so the size of a packet is the difference from the
        // previous event.
        packets << w.StreamBytesSent - before;
        before = w.StreamBytesSent;
    };
    w.SendStream(stream);
    QCOMPARE(w.StreamBytesSent, 150000);
    QCOMPARE(w.StreamSize, 150000);
    // Two packets of at most 65536 bytes carry 131072, which is less than 150000, so at least
    // three are needed. More are allowed, since a send may take less than it was offered.
    QVERIFY(packets.size() >= 3);
    for (int packet : packets)
        QVERIFY(packet > 0 && packet <= 65536);
    QVERIFY(Peer::WaitFor([&] { return peer.Received.size() >= data.size(); }));
    QVERIFY(peer.Received == data);
}

void TestWireletIO::sendEmptyStream() {
    Peer peer;
    TWirelet w;
    ConnectTo(w, peer);
    TMemoryStream stream;
    int packets = 0;
    w.OnPacketSent = [&](TObject*) { ++packets; };
    // This passes a pointer where the test before passes a reference, so both forms of the call
    // are used.
    QCOMPARE(Failure([&] { w.SendStream(&stream); }), QString("none"));
    QCOMPARE(packets, 0);
    QCOMPARE(w.StreamBytesSent, 0);
    Serve(50);
    QVERIFY(peer.Received.isEmpty());
}

void TestWireletIO::stalledPeer_data() {
    QTest::addColumn<bool>("stream");
    QTest::addColumn<int>("timeOut");
    QTest::addColumn<int>("stallLimit");
    QTest::addColumn<bool>("abortTimer");
    QTest::addColumn<QString>("failure");
    const QString aborted = "EAbortError:Socket send aborted";
    const QString stalled = "ESockError:Socket send stalled: the peer takes no data";
    // Each way out is tried with Write and with SendStream. The limits that aren't meant to act
    // are set to 60000 or 0, so that the expected one is sure to come first.
    QTest::newRow("Write, time-out") << false << 300 << 60000 << false << aborted;
    QTest::newRow("SendStream, time-out") << true << 300 << 60000 << false << aborted;
    QTest::newRow("Write, Abort from a timer") << false << 0 << 60000 << true << aborted;
    QTest::newRow("SendStream, Abort from a timer") << true << 0 << 60000 << true << aborted;
    QTest::newRow("Write, no time-out") << false << 0 << 400 << false << stalled;
    QTest::newRow("SendStream, no time-out") << true << 0 << 400 << false << stalled;
}

void TestWireletIO::stalledPeer() {
    QFETCH(bool, stream);
    QFETCH(int, timeOut);
    QFETCH(int, stallLimit);
    QFETCH(bool, abortTimer);
    QFETCH(QString, failure);
    Peer peer;
    // A peer that doesn't read lets the buffers on both sides fill up, after which the socket
    // takes no more bytes and the send has to wait.
    peer.StopReading = true;
    TWirelet w;
    QStringList log;
    Hook(w, log);
    ConnectTo(w, peer);
    log.clear();
    w.TimeOut = timeOut;
    // The limit is static and would carry over into other tests. Restore puts 60000 back on every
    // return, including the early ones made by a failing QVERIFY or QCOMPARE.
    TWirelet::SendStallLimit = stallLimit;
    struct Restore {
        ~Restore() { TWirelet::SendStallLimit = 60000; }
    } restore;

    TMemoryStream data;
    if (stream)
        data.SetSize(64 * 1024 * 1024);
    const std::string chunk(60000, 'w');

    // Ticks show that the program stays responsive while the send waits.
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    QTimer aborter;
    aborter.setInterval(300);
    QObject::connect(&aborter, &QTimer::timeout, [&] { w.Abort(); });
    if (abortTimer)
        aborter.start();

    qint64 lastProgress = 0;
    QElapsedTimer clock;
    clock.start();
    // The stall is measured from the last progress, not from the start, because filling the
    // buffers takes a varying time. A stream reports progress by packet; for Write the loop notes
    // the start of each call.
    w.OnPacketSent = [&](TObject*) { lastProgress = clock.elapsed(); };
    QString result = "none";
    int ticksBefore = 0;
    if (stream) {
        result = Failure([&] { w.SendStream(data); });
        QVERIFY(w.StreamBytesSent < data.Size());
    } else {
        // The first writes succeed while the buffers have room. The loop goes on until one fails
        // and stops at 2000 chunks, about 120 MB, if none does.
        for (int i = 0; i < 2000 && result == "none"; ++i) {
            lastProgress = clock.elapsed();
            ticksBefore = ticks;
            result = Failure([&] { w.Write(chunk); });
        }
    }
    const qint64 waited = clock.elapsed() - lastProgress;
    QCOMPARE(result, failure);
    QCOMPARE(log.contains("aborted"), failure.startsWith("EAbortError"));
    // With a time-out of 300 the limit is 300; with the abort timer it is that timer's interval;
    // otherwise the stall limit of 400 applies.
    const int limit = timeOut > 0 ? timeOut : abortTimer ? 300 : stallLimit;
    QVERIFY2(waited < limit + 1500, qPrintable(QString::number(waited)));
    // The abort timer runs from before the send, not from the last progress, so the time measured
    // may be shorter than its interval and has no lower bound.
    if (!abortTimer)
        QVERIFY2(waited >= limit - 30, qPrintable(QString::number(waited)));
    // At one tick every 20 ms even the shortest wait of 300 ms has room for about 15, so five
    // leave a wide margin.
    QVERIFY2(ticks - ticksBefore >= 5, qPrintable(QString::number(ticks - ticksBefore)));
    QVERIFY(!w.Timer->Enabled());
    QVERIFY(!w.AbortFlag());
}

void TestWireletIO::clearInput() {
    Peer peer;
    TWirelet w;
    ConnectTo(w, peer);
    QElapsedTimer clock;
    clock.start();
    w.ClearInput();
    // With nothing to read the call has to return at once and not wait for input.
    QVERIFY(clock.elapsed() < 100);
    QVERIFY(!w.DataAvailable());
    peer.Send("noise noise\r\n");
    QVERIFY(Peer::WaitFor([&] { return w.DataAvailable(); }));
    w.ClearInput();
    QVERIFY(!w.DataAvailable());
    peer.Replies = {"250 clean\r\n"};
    // Had any noise been left, Transaction would return that line in place of the reply.
    QCOMPARE(QString::fromStdString(w.Transaction("NOOP")), QString("250 clean\r\n"));
}

// Each failure carries its kind and the wait it ended, whatever its text says.
using TProvoke = std::function<void(TWirelet&, Peer&)>;
// Qt can carry a type of its own in a QVariant, and so in a test data column, only after this
// declaration. It has to stand at global scope.
Q_DECLARE_METATYPE(TProvoke)

void TestWireletIO::failuresKeepTheirKind_data() {
    QTest::addColumn<TProvoke>("provoke");
    QTest::addColumn<QString>("failure"); // empty: the text depends on the timing
    QTest::addColumn<QString>("kind");
    QTest::newRow("silent peer, time-out") << TProvoke([](TWirelet& W, Peer& P) {
        W.TimeOut = 300;
        ConnectTo(W, P);
        W.ReadLn();
    }) << "EAbortError:Socket readln aborted"
                                           << "timed out/reply";
    QTest::newRow("abort while reading") << TProvoke([](TWirelet& W, Peer& P) {
        ConnectTo(W, P);
        QTimer::singleShot(100, [&W] { W.Abort(); });
        W.ReadLn();
    }) << "EAbortError:Socket readln aborted"
                                         << "aborted/reply";
    QTest::newRow("abort left over, write") << TProvoke([](TWirelet& W, Peer& P) {
        ConnectTo(W, P);
        W.Cancel();
        W.Write("x");
    }) << "EAbortError:Socket send aborted"
                                            << "aborted/send";
    QTest::newRow("nothing listens") << TProvoke([](TWirelet& W, Peer&) {
        W.Host = "127.0.0.1";
        W.Port = Peer::ClosedPort();
        W.Connect();
    }) << "ESockError:Connection Failed"
                                     << "refused/connect";
    QTest::newRow("no host") << TProvoke([](TWirelet& W, Peer& P) {
        W.Port = P.Port();
        W.Connect();
    }) << "ESockError:Null Remote Address"
                             << "lookup/none";
    // Writes may still succeed until the reset is noticed, so the row writes repeatedly and serves
    // messages in between. Which call fails, and with what text, varies; the kind must not.
    QTest::newRow("peer reset, write") << TProvoke([](TWirelet& W, Peer& P) {
        ConnectTo(W, P);
        P.Client()->abort();
        for (int i = 0; i < 100; ++i) {
            W.Write(std::string(1000, 'x'));
            Serve(10);
        }
    }) << ""
                                       << "closed/none";
}

void TestWireletIO::failuresKeepTheirKind() {
    QFETCH(TProvoke, provoke);
    QFETCH(QString, failure);
    QFETCH(QString, kind);
    Peer peer;
    TWirelet w;
    w.TimeOut = 10000;
    // Both arrays are indexed by the numeric value of the failure's Kind and Wait, so their order
    // must match the two enumerations. A value inserted there needs its text inserted here at the
    // same place.
    const char* const kinds[] = {"other",   "timed out", "aborted", "lookup",
                                 "refused", "closed",    "tls",     "busy"};
    const char* const waits[] = {"none", "lookup", "connect", "reply", "send", "handshake"};
    QString caught = "none", caughtKind;
    try {
        provoke(w, peer);
    } catch (const ESockError& e) {
        // The handler catches both classes, so the cast finds out which one was thrown.
        caught = QString(dynamic_cast<const EAbortError*>(&e) ? "EAbortError:" : "ESockError:") +
                 QString::fromStdString(e.Message());
        caughtKind = QString(kinds[int(e.Kind)]) + "/" + waits[int(e.Wait)];
    }
    if (!failure.isEmpty())
        QCOMPARE(caught, failure);
    QCOMPARE(caughtKind, kind);
}

// A deadline ends the read by itself; TimeOut, which a handler may read meanwhile, stays as set.
void TestWireletIO::readLnByKeepsTheTimeOut_data() {
    QTest::addColumn<int>("timeOut");
    QTest::newRow("no time-out") << 0;
    QTest::newRow("longer time-out") << 20000;
}

void TestWireletIO::readLnByKeepsTheTimeOut() {
    QFETCH(int, timeOut);
    Peer peer;
    TWirelet w;
    w.TimeOut = timeOut;
    ConnectTo(w, peer);
    QList<int> seen;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { seen << w.TimeOut; });
    // The probe fires inside the wait and reads TimeOut there. An implementation that borrowed the
    // property for the deadline and restored it afterwards would be caught.
    probe.start(50);
    TSockFailure kind = TSockFailure::sfOther;
    QElapsedTimer clock;
    clock.start();
    try {
        // The argument is a point in time on the NowMs clock, not a duration. With a time-out of 0
        // or 20000 the deadline 400 ms ahead is what ends the read.
        w.ReadLnBy(TWirelet::NowMs() + 400);
        QFAIL("the read outlived its deadline");
    } catch (const EAbortError& e) {
        kind = e.Kind;
    }
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(int(kind), int(TSockFailure::sfTimedOut));
    QVERIFY2(elapsed >= 380 && elapsed < 3000, qPrintable(QString::number(elapsed)));
    QVERIFY(!seen.isEmpty());
    for (int value : seen)
        QCOMPARE(value, timeOut);
    QCOMPARE(w.TimeOut, timeOut);
    QVERIFY(!w.Timer->Enabled());

    // A deadline already passed fails at once; a line that came in time is read.
    QCOMPARE(Failure([&] { w.ReadLnBy(TWirelet::NowMs() - 1); }),
             QString("EAbortError:Socket readln aborted"));
    peer.Send("* OK\r\n");
    QCOMPARE(QString::fromStdString(w.ReadLnBy(TWirelet::NowMs() + 5000)), QString("* OK\r\n"));
}

// One network operation waits at a time: one started by a handler inside a wait (of this
// component or another) is refused by kind and sends nothing; the waiting one goes on.
void TestWireletIO::operationInsideAWaitIsRefused_data() {
    QTest::addColumn<bool>("sameComponent");
    QTest::addColumn<QString>("operation");
    for (bool same : {true, false}) {
        const char* who = same ? "same" : "other";
        QTest::addRow("%s: Write", who) << same << "write";
        QTest::addRow("%s: ReadLn", who) << same << "readln";
        QTest::addRow("%s: Connect", who) << same << "connect";
        QTest::addRow("%s: SendStream", who) << same << "stream";
    }
}

void TestWireletIO::operationInsideAWaitIsRefused() {
    QFETCH(bool, sameComponent);
    QFETCH(QString, operation);
    Peer peer;
    TWirelet w;
    w.TimeOut = 5000;
    ConnectTo(w, peer);
    Peer otherPeer;
    TWirelet other;
    other.TimeOut = 5000;
    // For "connect" the other component stays unconnected, so that being busy is the one reason to
    // refuse it. With the same component, already connected, the busy error must win over "Already
    // connected".
    if (operation != "connect")
        ConnectTo(other, otherPeer);
    TWirelet& second = sameComponent ? w : other;
    Peer& secondPeer = sameComponent ? peer : otherPeer;
    const int connections = secondPeer.Connections;
    TMemoryStream stream;
    stream.Write("DATA\r\n", 6);

    QString nested = "not run";
    int nestedKind = -1;
    QTimer::singleShot(100, [&] {
        // The shot fires while the outer ReadLn serves events, so everything in this lambda runs
        // inside that wait.
        QVERIFY(TWirelet::InsideWait());
        try {
            if (operation == "write")
                second.Write("NESTED\r\n");
            else if (operation == "readln")
                second.ReadLn();
            else if (operation == "connect") {
                second.Host = "127.0.0.1";
                second.Port = secondPeer.Port();
                second.Connect();
            } else
                second.SendStream(stream);
            nested = "ran";
        } catch (const ESockError& e) {
            nested = QString::fromStdString(e.Message());
            nestedKind = int(e.Kind);
        }
        // The peer answers only after the nested attempt, which keeps the outer read waiting
        // throughout. Its getting this line shows that the refusal didn't disturb it.
        peer.Send("250 outer\r\n");
    });
    QCOMPARE(QString::fromStdString(w.ReadLn()), QString("250 outer\r\n"));
    QCOMPARE(nested, QString("Another network operation is in progress; this one was not started"));
    QCOMPARE(nestedKind, int(TSockFailure::sfBusy));
    QVERIFY(!TWirelet::InsideWait());
    Serve(100);
    // Refusal has to come before any byte is sent or any connection opened; the short serving
    // above would have let either show up at the peer.
    QCOMPARE(secondPeer.Received, QByteArray());
    QCOMPARE(secondPeer.Connections, connections);

    // Outside a wait the same component works as before.
    w.Write("AFTER\r\n");
    QVERIFY(Peer::WaitFor([&] { return peer.Received == "AFTER\r\n"; }));
}

// The SMTP client's socket needs: the local end's address, small writes at once.
void TestWireletIO::localAddressAndNoDelay() {
    Peer peer;
    TWirelet w;
    QCOMPARE(w.LocalAddress(), 0u);
    ConnectTo(w, peer);
    QCOMPARE(w.LocalAddress(), std::uint32_t(winsock::htonl(0x7F000001)));
    w.SetNoDelay(true);
    w.Write("x\r\n");
    QVERIFY(Peer::WaitFor([&] { return peer.Received == "x\r\n"; }));
}
