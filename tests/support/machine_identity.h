// Points the machine identity that protects the API key at files of the
// test's own, and restores the system's files afterwards. Windows keeps the
// machine key in DPAPI: there it changes nothing.
#pragma once

#include "platform/secret_protection.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace brenvik::testing {

class MachineIdentity {
public:
    explicit MachineIdentity(const std::string& id) : MachineIdentity(std::vector<std::string>{id}) {}
    // An empty id leaves its file out.
    explicit MachineIdentity(const std::vector<std::string>& ids) {
        std::vector<std::filesystem::path> sources;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            sources.push_back(dir_ / ("machine-id-" + std::to_string(i)));
            if (!ids[i].empty()) {
                write_file(sources.back(), ids[i]);
            }
        }
        platform::set_machine_id_sources(sources);
    }
    ~MachineIdentity() { platform::set_machine_id_sources({}); }
    MachineIdentity(const MachineIdentity&) = delete;
    MachineIdentity& operator=(const MachineIdentity&) = delete;

private:
    TempDir dir_;
};

}  // namespace brenvik::testing
