/*
 * Builds the expected texts that vary with an argument. The message functions set a limit, a
 * character or a reason into fixed wording. The three view functions each hand a label table of
 * their own to view, and the prompt functions join entries of the prompt tables. Nothing here
 * keeps state, so calls may come in any order.
 */
#include "support/screens.h"

namespace screens {

std::string toolong(int capacity) {
  return "\n\tTOO LONG: AT MOST " + std::to_string(capacity) + " CHARACTERS HERE. TRY AGAIN.\n";
}

std::string toolongaccented(int capacity) {
  return "\n\tTOO LONG: AT MOST " + std::to_string(capacity) +
         " CHARACTERS HERE (LETTERS WITH ACCENTS COUNT AS TWO). TRY AGAIN.\n";
}

std::string toolongcounted(int capacity, const std::string& note) {
  return "\n\tTOO LONG: AT MOST " + std::to_string(capacity) + " CHARACTERS HERE (" + note +
         "). TRY AGAIN.\n";
}

std::string unheld(const std::string& character) {
  return "\n\tTHE CHARACTER \"" + character + "\" CANNOT BE STORED IN THIS REGISTER. TRY AGAIN.\n";
}

std::string unlocked(const std::string& indent, const std::string& reason,
                     const std::string& consequence) {
  return "\n" + indent + "THE REGISTER CANNOT BE LOCKED (" + reason + "): " + consequence + "\n";
}

std::string unjournalled(const std::string& indent, const std::string& reason,
                         const std::string& consequence) {
  return "\n" + indent + "THE JOURNAL CANNOT BE WRITTEN (" + reason + "): " + consequence + "\n";
}

std::string cannotread(const std::string& indent, const std::string& reason) {
  return "\n" + indent + "THE REGISTER CANNOT BE READ: " + reason + "\n";
}

std::string cannotchange(const std::string& indent, const std::string& reason) {
  return "\n" + indent + "THE REGISTER CANNOT BE CHANGED: " + reason + "\n";
}

std::string view(const char* const (&labels)[kFields], const Fields& f) {
  std::string s;
  // The size check lets a caller give only the leading fields: with three texts, labels 4 to 17
  // still appear, bare. Texts past the 17th are ignored.
  for (std::size_t i = 0; i < kFields; ++i) s += labels[i] + (i < f.size() ? f[i] : "");
  return s;
}

std::string fullview(const Fields& f) {
  return view(kFullLabels, f);
}

std::string listview(const Fields& f) {
  return view(kListLabels, f);
}

std::string oldview(const Fields& f) {
  return view(kOldLabels, f);
}

std::string addprompts() {
  std::string s;
  for (const char* p : kAddPrompts) s += p;
  return s;
}

// Option 4 gives a line break, the new-data line and the weight prompt; option 5 starts without
// the break. The option indexes the table unchecked, so it must be 1 to 17.
std::string modifyprompt(int option) {
  // The first four options' questions begin on a line of their own.
  return (option <= 4 ? "\n" : "") + std::string(kModifyNewData) +
         kModifyPrompts[static_cast<std::size_t>(option - 1)];
}

std::string wholeprompts() {
  // The new-data line stands once, before the first question, not before each.
  std::string s = kModifyNewData;
  for (const char* p : kWholePrompts) s += p;
  return s;
}

}  // namespace screens
