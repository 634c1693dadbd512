#pragma once

#include <span>

#include "parser/address_table.h"
#include "support/page_array.h"

namespace geotally {

// Sorts entries in increasing order of the 128-bit number in their keys
// (key[1] the high half, key[0] the low half), for a walk along the
// database's rows. Far faster than a comparison sort for the many entries of
// a wide log: a radix sort on the high half, then each run of equal high
// halves by its low half. scratch holds as many entries as are sorted; it is
// kept from call to call.
void sortByNumber(std::span<AddressTable::Entry> entries, PageArray<AddressTable::Entry>& scratch);
// The same for entries of dotted quads, by their addresses.
void sortByNumber(std::span<AddressTable::Ipv4Entry> entries,
                  PageArray<AddressTable::Ipv4Entry>& scratch);

}  // namespace geotally
