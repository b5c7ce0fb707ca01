#include "config/control_file.h"

// Placeholder until the control file reader lands.
namespace urnkeep {
std::string control_file_path(const std::string& program_path) { return program_path + ".CTL"; }
bool load_control_file_at(const std::string&) { return false; }
bool load_control_file(const std::string& program_path) {
    return load_control_file_at(control_file_path(program_path));
}
std::string read_control_line(platform::FileStream&) { return {}; }
void read_attribute_letters(const char*, uint16_t&) {}
void read_date(const char*, CalendarDate&) {}
int read_choice_block(platform::FileStream&, std::vector<std::string>&) { return 0; }
size_t append_address_list(const char*, std::vector<NodeAddress>&) { return 0; }
std::string add_backslash(std::string dir) { return dir; }
}  // namespace urnkeep
