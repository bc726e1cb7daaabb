// What the Windows window asks of the system besides the web view: the
// user's browser, the folder picker, message boxes, error texts.
#pragma once

#include <windows.h>

#include <string>

namespace vln::shell {

// Opens an http(s) address in the user's browser (the system's handler of
// the scheme); anything else is refused and logged.
void openInBrowser(const std::string& url);

// The system's folder picker, modal to owner, opened at startDir when it
// is given; "" when the player cancels. On the window's thread.
std::string pickFolder(HWND owner, const std::string& title, const std::string& startDir);

// Tells the player that the WebView2 Runtime is needed and offers to open
// its download page.
void tellNoRuntime();

// "0x80070002 (The system cannot find the file specified.)"
std::string hresultText(HRESULT hr);

// A message box with Yes and No; true for Yes. Tests capture the question
// instead of showing it: with VLN_TEST_DIALOG_LOG set, its title and text
// are appended to that file (UTF-8) and the answer is
// VLN_TEST_DIALOG_ANSWER ("yes"; anything else is No).
bool askYesNo(HWND owner, const std::string& title, const std::string& text);

}  // namespace vln::shell
