// The texts the operator must see, written out here by hand so that a test compares the program
// with them and never with its own tables; the in-process tests and the end-to-end tests share
// them. Inline variables: a test file that includes this header may build its own constants from
// them during static initialisation, as they are made first. The screen clear is not in them: a
// test puts kClear where the program clears.
#pragma once

#include <string>
#include <vector>

namespace screens {

constexpr int kFields = 17;

// The screen clear, as the Script device writes it and a terminal receives it: cursor home, erase
// the screen, erase the scrollback.
inline const std::string kClear = "\x1b[H\x1b[2J\x1b[3J";

// The command headers, as they follow the screen clear.
inline const std::string kAddHeader =
    "\n\n\t\t====================================\n"
    "\t\t\t  - ADD RECORDS -"
    "\n\t\t====================================\n";
inline const std::string kSearchHeader =
    "\n\n\t\t====================================\n"
    "\t\t\t- SEARCH RECORDS -"
    "\n\t\t====================================\n\n";
inline const std::string kModifyHeader =
    "\n\n\t\t====================================\n"
    "\t\t\t- MODIFY RECORDS -"
    "\n\t\t====================================\n\n";
inline const std::string kListHeader =
    "\n\n\t\t====================================\n"
    "\t\t\t - LIST RECORDS -"
    "\n\t\t====================================\n";
inline const std::string kDeleteHeader =
    "\n\n\t\t====================================\n"
    "\t\t\t- DELETE RECORDS -"
    "\n\t\t====================================\n\n";

// The banner and the main menu.
inline const std::string kBanner =
    "\n\n\t====================================\n"
    "\t   -VARDOCK-\n"
    "\t====================================";
inline const std::string kMainMenu =
    "\n\n\t\t::MAIN MENU::"
    "\n\n\t\tADD POLICE RECORD\t[ENTER-1]"
    "\n\t\tSEARCH RECORD\t[ENTER-2]"
    "\n\t\tMODIFY RECORD\t[ENTER-3]"
    "\n\t\tLIST RECORD\t[ENTER-4]"
    "\n\t\tDELETE RECORD\t[ENTER-5]"
    "\n\t\tEXIT\t\t[ENTER-6]"
    "\n\n\t=> ENTER YOUR CHOICE:";
// Choice 6 writes the head, after a screen clear, then a credit line of its own, then the tail.
inline const std::string kFarewellHead = "\n\n\t\tTHANK YOU FOR USING THIS SOFTWARE \n\n\n\n\t\t";
inline const std::string kFarewellTail = "\n\n ";
inline const std::string kWrongChoice =
    "\nYOU ENTERED WRONG CHOICE."
    "\nPRESS ANY KEY TO TRY AGAIN";

// The sign-in.
inline const std::string kLoginForm =
    "\n  ======================  LOGIN FORM  ======================  \n";
inline const std::string kUsernamePrompt = " \n                       ENTER USERNAME:-";
inline const std::string kPasswordPrompt = " \n                       ENTER PASSWORD:-";
inline const std::string kLoginWelcome =
    "  \n\n\n    WELCOME TO VARDOCK !! YOUR LOGIN IS SUCCESSFUL";
inline const std::string kLoginContinue = "\n\n\n\t\t\tPress any key to continue...";
inline const std::string kLoginRefused = "\n        SORRY !!!!  LOGIN IS UNSUCESSFUL";
inline const std::string kLoginFinal =
    "\nSorry you have entered the wrong username and password for three times!!!";

// A line longer than a field holds, at any field prompt.
std::string toolong(int capacity);
// The same when the line's kept start is not plain ASCII: the limit counts bytes.
std::string toolongaccented(int capacity);
// The same with the note that names how many bytes the answer's characters count.
std::string toolongcounted(int capacity, const std::string& note);

// An answer holding a character that the register's declared encoding cannot hold (the
// character as the terminal shows it), or bytes that are no character of the terminal's charset.
std::string unheld(const std::string& character);
inline const std::string kNoCharacter =
    "\n\tTHE ANSWER HOLDS BYTES THAT ARE NO CHARACTER. TRY AGAIN.\n";

// The add command.
inline const std::string kAddFirstName =
    "\n\n\tENTER FIRST NAME OF CONVICT(To Check whether record exists or not): ";
inline const std::string kAddCode = "\tENTER CONVICT CODE(To check whether it matches or not): ";
inline const std::string kAddExists = "\n\tTHE RECORD ALREADY EXISTS.\n";
inline const std::string kAddAdded = "\nYOUR RECORD IS ADDED...\n";
inline const std::string kAddAnother = "\n\tADD ANOTHER RECORD...(Y/N) \t";
inline const std::string kAddClosing = "\n\n\tPRESS ANY KEY TO EXIT...";
inline const std::string kAddSystemError = "\nSYSTEM ERROR...\nPRESS ANY KEY TO EXIT";
inline const std::string kAddCodeTooLong =
    "\n\tTHE CONVICT CODE IS TOO LONG: AT MOST 9 CHARACTERS. TRY AGAIN.\n";
inline const std::string kAddCodeTooLongAccented =
    "\n\tTHE CONVICT CODE IS TOO LONG: AT MOST 9 CHARACTERS (LETTERS WITH ACCENTS COUNT AS TWO). "
    "TRY AGAIN.\n";
inline const std::string kAddCodeOneWord =
    "\n\tTHE CONVICT CODE IS ONE WORD: NO BLANKS. TRY AGAIN.\n";
inline const std::string kAddCodeNul =
    "\n\tTHE CONVICT CODE CANNOT HOLD A NUL CHARACTER. TRY AGAIN.\n";
inline const std::string kAddNotWritten =
    "\n\tTHE RECORD COULD NOT BE WRITTEN TO THE FILE AND IS NOT ADDED.\n";
inline const std::string kAddNotRead =
    "\n\tTHE RECORDS COULD NOT BE READ: THE RECORD IS NOT ADDED.\n";

// A change made at the moment another session had stored the same code already.
inline const std::string kAddStoredMeanwhile =
    "\n\tTHE RECORD ALREADY EXISTS.\n"
    "\tANOTHER SESSION STORED IT MEANWHILE: YOUR RECORD IS NOT ADDED.\n";

// A register that is there but cannot be read or changed, with the reason: the system's words, or
// one of these two.
inline const char kNotRegular[] = "filename is not a regular file";
inline const char kSymbolicLink[] =
    "filename is a symbolic link, which is not followed (link the station's directory instead)";
// The settings' line for a symbolic link in vardock.conf's place, after "vardock: " (or
// "vardock-passwd: ") at the start, and after "THE SETTINGS CANNOT BE READ: " at a delete.
inline const char kSettingsLink[] =
    "vardock.conf: is a symbolic link, which is not followed (link the station's directory "
    "instead)";
std::string cannotread(const std::string& indent, const std::string& reason);
std::string cannotchange(const std::string& indent, const std::string& reason);

// The line of a session that waits for another's lock.
inline const std::string kWaiting =
    "\n\tANOTHER SESSION IS USING THE REGISTER: WAITING FOR IT...\n";
// A change whose lock cannot be had, with the system's reason (as strerror words it).
std::string unlocked(const std::string& indent, const std::string& reason,
                     const std::string& consequence);
// A change refused because the station's journal cannot be written (or looked for).
std::string unjournalled(const std::string& indent, const std::string& reason,
                         const std::string& consequence);
inline const char kAddUnlockedTail[] = "THE RECORD IS NOT ADDED.";
inline const char kModifyUnlockedTail[] = "THE CHANGE IS NOT SAVED.";
inline const char kDeleteUnlockedTail[] = "NOTHING IS DELETED...";

// The search command.
inline const std::string kSearchName = "\n\tENTER THE PRISONER NAME TO BE SEARCHED:";
inline const std::string kSearchCode = "\nENTER CONVICT CODE:";
inline const std::string kSearchResults = "\nTHE WHOLE RECORD IS:";  // after a screen clear
inline const std::string kSearchAgain = "\n\nWOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):";
inline const std::string kSearchUnread = "\nTHE REST OF THE RECORDS COULD NOT BE READ.\n";

// The modify command.
inline const std::string kModifyName = "\n\tENTER THE CONVICT'S' NAME TO BE EDITED:";
inline const std::string kModifyCode = "\n\tENTER ID:";
inline const std::string kModifyAsk = kModifyName + kModifyCode;
inline const std::string kModifyOld = "\nYOUR OLD RECORD WAS AS:";
inline const std::string kModifyMenu =
    "\n\n\t\tWHAT WOULD YOU LIKE TO EDIT.."
    "\n1.NAME.\n2.SEX.\n3.AGE.\n4.WEIGHT.\n5.HEIGHT.\n6.HAIRCOLOR.\n7.EYECOLOR.\n8.CRIME."
    "\n9.FACE DETAILS.\n10.COURT.\n11.ACT.\n12.CONVICTION.\n13.ADDRESS OF POLICE STATION."
    "\n14.POLICE NUMBER.\n15.EMERGENCY CONTACT.\n16.RELATION OF EMERGENCY CONTACT."
    "\n17.ARRESTED DATE.\n18.WHOLE RECORD.\n19.GO BACK TO MAIN MENU.";
inline const std::string kModifyChoice = "\n\tENTER YOUR CHOICE:";
inline const std::string kModifyElse = "\nYOU TYPED SOMETHING ELSE...TRY AGAIN\n";
inline const std::string kModifyNewData = "ENTER THE NEW DATA:";
inline const std::string kModifyEdited = "\n\t\tEDITING COMPLETED...\n";  // after a screen clear
inline const std::string kModifyNewRecord =
    "--------------------\nTHE NEW RECORD IS:\n--------------------\n";
inline const std::string kModifyAnother = "\n\n\tWOULD YOU LIKE TO EDIT ANOTHER RECORD.(Y/N)";
inline const std::string kModifyNotFound = "\nTHE RECORD DOES NOT EXIST::\n";
inline const std::string kModifyTryAgain = "\nWOULD YOU LIKE TO TRY AGAIN...(Y/N)";
inline const std::string kModifyExit = "\tPRESS ENTER TO EXIT EDITING MENU.";
inline const std::string kModifyBack = "\nPRESS ANY KEY TO GO BACK...\n";
inline const std::string kModifyNotSaved =
    "\n\tTHE CHANGE COULD NOT BE SAVED: THE RECORD IS LEFT AS IT WAS.\n";
inline const std::string kModifyNotUndone =
    "\n\tTHE CHANGE COULD NOT BE SAVED AND THE OLD RECORD COULD NOT BE PUT BACK: THIS RECORD MAY "
    "BE DAMAGED.\n";
inline const std::string kModifyGone =
    "\n\tTHE RECORD HAS BEEN DELETED MEANWHILE: THE CHANGE IS NOT SAVED.\n";
inline const std::string kModifyUnread =
    "\nTHE RECORDS COULD NOT BE READ TO THE END: NOTHING WAS CHANGED.\n";

// The list command.
inline const std::string kListMore = "\n\n\t\t::PRESS ENTER TO VIEW MORE RECORDS!::\n";
inline const std::string kListUnread = "\n\n\t\tTHE REST OF THE RECORDS COULD NOT BE READ.\n";

// The delete command.
inline const std::string kDeletePassword = "\nENTER PASSWORD\n";
inline const std::string kDeleteAsk = kDeletePassword + "****";  // with the four keys taken
inline const std::string kDeleteRefused = "\nSorry!Invalid password\n";
inline const std::string kDeleteGranted = "\n\t\t*ACCESS GRANTED*\n\n";
inline const std::string kDeleteName = "\n\tENTER THE NAME OF CONVICT TO BE DELETED:";
inline const std::string kDeleteCode = "\n\tENTER THE ID OF RECORD TO BE DELETED:";
inline const std::string kDeleted = "\nDELETED SUCCESFULLY...";
// In its place when no record has the code: nothing is rewritten.
inline const std::string kDeleteNoMatch = "\nTHE RECORD DOES NOT EXIST...";
inline const std::string kDeleteFailed =
    "\nTHE RECORD COULD NOT BE DELETED: THE FILE IS LEFT AS IT WAS...";
inline const std::string kDeleteAnother = "\n\tDO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):";
inline const std::string kDeleteExit = "\n\n\tPRESS ANY KEY TO EXIT...";
inline const std::string kDeleteNoFile = "\nTHE FILE DOES NOT EXIST\nPRESS ANY KEY TO GO BACK.";
inline const std::string kDeleteNoScratch = "\nSYSTEM ERROR\nPRESS ANY KEY TO GO BACK";
// Around the one line that names the settings file and what is wrong with it.
inline const std::string kDeleteNoSettings = "\nTHE SETTINGS CANNOT BE READ: ";
inline const std::string kDeleteNoSettingsBack = "\nPRESS ANY KEY TO GO BACK.";

// The three record views, one label a field in display order (name first); each label is
// followed by the field's text.
constexpr const char* kFullLabels[kFields] = {
    "\nCONVICT'S NAME IS: ",
    "\nCONVICT'S GENDER IS: ",
    "\nCONVICT'S AGE IS: ",
    "\nCONVICT'S WEIGHT IS: ",
    "\nCONVICT'S HEIGHT IS: ",
    "\nCONVICT'S HAIRCOLOR IS: ",
    "\nCONVICT'S EYECOLOR IS: ",
    "\nCONVICT'S CRIME IS: ",
    "\nFACE DETAIL: ",
    "\nCOURT IS: ",
    "\nACT IS: ",
    "\nPRISONER'S CONVICTION IS: ",
    "\nADDRESS OF POLICE STATION: ",
    "\nPOLICE NUMBER IS: ",
    "\nCONVICT'S EMERGENCY CONTACT IS: ",
    "\nRELATION OF EMERGENCY CONTACT WITH CONVICT IS: ",
    "\nARRESTED DATE: ",
};
constexpr const char* kListLabels[kFields] = {
    "\nCONVICT'S NAME IS: ",
    "\nCONVICT'S SEX IS: ",
    "\nCONVICT'S AGE IS: ",
    "\nCONVICT'S WEIGHT IS: ",
    "\nCONVICT'S HEIGHT IS: ",
    "\nCONVICT'S HAIRCOLOR IS: ",
    "\nCONVICT'S EYECOLOR IS: ",
    "\nCONVICT'S CRIME IS: ",
    "\nFACE DETAILS: ",
    "\nCOURT IS: ",
    "\nACT: ",
    "\nCONVICT'S CONVICTION IS: ",
    "\nADDRESS OF POLICE STATION: ",
    "\nPOLICE NUMBER: ",
    "\nCONVICT'S EMERGENCY CONTACT IS: ",
    "\nRELATION OF EMERGENCY CONTACT WITH CONVICT IS: ",
    "\nARRESTED DATE: ",
};
constexpr const char* kOldLabels[kFields] = {
    "\nCONVICT'S NAME: ",
    "\nCONVICT'S SEX: ",
    "\nCONVICT'S AGE: ",
    "\nCONVICT'S WEIGHT: ",
    "\nCONVICT'S HEIGHT: ",
    "\nCONVICT'S HAIRCOLOR: ",
    "\nCONVICT'S EYECOLOR: ",
    "\nCONVICT'S CRIME: ",
    "\nFACE DETAILS: ",
    "\nCOURT: ",
    "\nCONVICT'S ACT: ",
    "\nCONVICT'S CONVICTION: ",
    "\nADDRESS OF POLICE STATION: ",
    "\nPOLICE NUMBER: ",
    "\nCONVICT'S EMERGENCY CONTACT: ",
    "\nRELATION OF EMERGENCY CONTACT WITH CONVICT: ",
    "\nARRESTED DATE: ",
};

// The field prompts. The add prompts stand in the order the add command asks them, which puts
// the face details (display 9) before the crime (display 8); the others in display order.
constexpr const char* kAddPrompts[kFields] = {
    "\n\tENTER NAME OF CONVICT: ",
    "\tENTER SEX: ",
    "\tENTER AGE: ",
    "\tENTER WEIGHT: ",
    "\tENTER HEIGHT(FT): ",
    "\tENTER HAIRCOLOR: ",
    "\tENTER EYECOLOR: ",
    "\tENTER FACE DETAILS: ",
    "\tENTER CRIME: ",
    "\tENTER COURT: ",
    "\tACT(under which convicted): ",
    "\tENTER CONVICTION: ",
    "\tCOMPLETE ADDRESS OF POLICE STATION: ",
    "\tENTER POLICE NUMBER: ",
    "\tENTER EMERGENCY CONTACT: ",
    "\tENTER RELATION OF EMERGENCY CONTACT WITH CONVICT: ",
    "\tENTER DATE OF ARREST: ",
};
// The display number (1 for the name) of the field asked at each add position.
constexpr int kAddOrder[kFields] = {1, 2, 3, 4, 5, 6, 7, 9, 8, 10, 11, 12, 13, 14, 15, 16, 17};
constexpr const char* kModifyPrompts[kFields] = {
    "\nNAME:",
    "\nSEX:",
    "\nAGE:",
    "\nWEIGHT:",
    "\nHEIGHT:",
    "\nHAIRCOLOR:",
    "\nEYECOLOR:",
    "\nCRIME:",
    "\nFACE DETAILS:",
    "\nCOURT:",
    "\nACT:",
    "\nCONVICTION:",
    "\nADDRESS OF POLICE STATION:",
    "\nPOLICE NUMBER:",
    "\nEMERGENCY CONTACT:",
    "\nRELATION OF EMERGENCY CONTACT:",
    "\nARRESTED DATE:",
};
constexpr const char* kWholePrompts[kFields] = {
    "\tCONVICT'S NAME:",
    "\tSEX:",
    "\tAGE:",
    "\tWEIGHT:",
    "\tHEIGHT:",
    "\tHAIRCOLOR:",
    "\tEYECOLOR:",
    "\tCRIME:",
    "\tFACE DETAILS:",
    "\tCOURT:",
    "\tACT:",
    "\tCONVICTION:",
    "\tADDRESS OF POLICE STATION:",
    "\tPOLICE NUMBER:",
    "\tEMERGENCY CONTACT:",
    "\tRELATION OF EMERGENCY CONTACT WITH CONVICT:",
    "\tARRESTED DATE:",
};

using Fields = std::vector<std::string>;  // field texts in display order, name first

// A view of the given texts: each label followed by its text (an empty one where `f` is short).
std::string view(const char* const (&labels)[kFields], const Fields& f);
std::string fullview(const Fields& f);
std::string listview(const Fields& f);
std::string oldview(const Fields& f);

// All add prompts in the order asked.
std::string addprompts();
// The modify command's question for one option (1 to 17): the new-data line and the prompt.
std::string modifyprompt(int option);
// The whole-record option's questions, all 17.
std::string wholeprompts();

}  // namespace screens
