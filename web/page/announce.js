// SPDX-License-Identifier: MIT
// What the page says and where focus goes: one polite live region (#status)
// for the page's news, and focus moved to a file's heading when what the user
// acted on goes away (never to the page's body).

const status = document.getElementById('status');
const input = document.getElementById('files');

// The same news twice is said twice: the region is emptied first.
let announced = 0;
function announce(text) {
  const turn = ++announced;
  status.textContent = '';
  setTimeout(() => {
    if (turn === announced) status.textContent = text;
  }, 30);
}

// Moves focus to |section|'s heading, or where nothing is left, to the
// file chooser.
function focusFile(section) {
  const heading = section && section.isConnected && section.querySelector('h2');
  if (heading) heading.focus();
  else input.focus();
}

export { announce, focusFile };
