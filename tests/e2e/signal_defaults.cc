// The stop signals back at their defaults for the programs the tests start.
//
// tqcass keeps a signal ignored that was ignored when it started: a test run
// started under `nohup` or as a shell's background job would pass that on
// to every tqcass a test starts, and the tests that stop one with SIGHUP or
// SIGINT would find it running on. A shell cannot undo it (a signal ignored
// when a non-interactive shell starts stays ignored there), so the test
// program undoes it at its start. The tests of an inherited SIG_IGN set it
// themselves (`nohup`, a background job of `sh -c`).

#include <signal.h>

#include <initializer_list>

namespace {

struct SignalDefaults {
  SignalDefaults() {
    for (int signal : {SIGINT, SIGHUP, SIGQUIT}) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        ::signal(signal, SIG_DFL);
      }
    }
  }
};

const SignalDefaults kSignalDefaults;

}  // namespace
