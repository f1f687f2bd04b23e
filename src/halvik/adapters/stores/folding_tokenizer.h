// The full-text tokenizer of the card history: SQLite's unicode61 (words of any script, case
// folded), with ё read as е, as Russian writers use them interchangeably («ёлка», «Ёлка» and
// «елка» are one word). unicode61 alone keeps ё apart even with remove_diacritics.
#pragma once

struct sqlite3;

namespace halvik::stores {

// The name the search table is declared with.
inline constexpr const char* FOLDING_TOKENIZER = "halvik_folded";

// Registers the tokenizer on a connection; every connection that reads or writes the search
// table needs it. Throws sqlite::SqliteError when the library lacks FTS5.
void register_folding_tokenizer(sqlite3* db);

}  // namespace halvik::stores
