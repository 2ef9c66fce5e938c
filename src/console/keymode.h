// A terminal's key mode, and the one signal discipline around it, for the program's Terminal and
// for vardock-passwd (POSIX terminals only; keymode.cpp).
//
// While a KeyMode lives, the terminal gets its own settings back whatever a signal does: every
// signal whose default action ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1,
// SIGSEGV, SIGABRT, the real-time ones...) puts them back and then takes the effect the replaced
// disposition would have (as a rule the end of the process); SIGTSTP, SIGTTIN and SIGTTOU put them
// back and stop the process; once it is continued (SIGCONT), key mode is taken up again if it was
// on. A signal that was ignored when the KeyMode began stays ignored. When it goes out of scope,
// the terminal's own settings come back first and then every disposition it replaced.
#pragma once

#include <termios.h>

namespace console {

// The one thing the handler of an ending signal does before the terminal is put back: what must be
// undone even when the program ends that way (the scratch file of a delete under way). It must be
// async-signal-safe; null for nothing. Kept for every ending signal, those of kEnding in
// keymode.cpp and any added there later.
void atendingsignal(void (*undo)());

class KeyMode {
 public:
  // fd: a terminal, which stays the caller's to close after the KeyMode has gone. keys: the
  // settings of key mode, made from the terminal's own. when: TCSANOW or TCSAFLUSH, how enter and
  // leave change the settings. Only one KeyMode may live at a time: the signal handlers need its
  // state, and nothing else, at file scope.
  KeyMode(int fd, termios (*keys)(const termios& own), int when);
  ~KeyMode();
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;

  // False when fd is no terminal whose settings could be read: then enter and leave do nothing.
  bool usable() const { return usable_; }
  // Puts the terminal into key mode, unless it is there; false when that failed.
  bool enter();
  // Gives the terminal its own settings back, unless it has them; or, once lines() has been
  // called, the settings of line mode.
  void leave();
  // From now on, outside key mode, the terminal reads lines with the settings `lines` makes from
  // its own (taken at once unless in key mode); its own come back as they do after key mode, on
  // every signal and when the KeyMode goes.
  void lines(termios (*lines)(const termios& own));

 private:
  bool usable_ = false;
};

}  // namespace console
