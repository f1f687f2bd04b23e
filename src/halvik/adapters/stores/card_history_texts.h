// The card history as the tutor reads it: outcome names in Russian, and the table as CSV for
// a spreadsheet.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "halvik/ports/card_history.h"

namespace halvik::stores {

// "отправлена в Telegram", "отклик отправлен", ...; an outcome without a name of its own
// comes back as it is.
std::string card_outcome_label(std::string_view outcome);
// The outcome's name, marked when the action was only simulated (a replay's dry run).
std::string card_outcome_label(const ports::CardHistoryEntry& entry);

// UTF-8 with a byte-order mark, fields separated by semicolons, lines ended by CR LF, decimal
// commas: what a spreadsheet set to Russian opens as a table. One header line, then one line
// per entry in the given order. A text that a spreadsheet would take for a formula (starting
// with =, +, -, @, a tab or a carriage return) is written with a leading apostrophe, so a card's
// text never runs as one.
void write_card_history_csv(std::ostream& out, const std::vector<ports::CardHistoryEntry>& rows);

}  // namespace halvik::stores
