// Feeds arbitrary bytes as an ephemeris table, then evaluates the states the tour asks of it across a
// wide span of times. A failed load is expected; a crash, a sanitizer report or an escaping exception
// is a finding.

#include "EphemerisQueries.hpp"
#include "support/FuzzFiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    fuzzfiles::write("ephem/table.json", bytes, size);
    static const data::MoonOrbits noMoons;
    data::Ephemeris ephemeris(fuzzfiles::folder() / "ephem", noMoons);
    fuzzephemeris::sink = ephemeris.loadTable("table");
    fuzzephemeris::askEverything(ephemeris, noMoons);
    return 0;
}
