// kelto-models <output-dir>: writes the ten model files of the site into the folder.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <utility>

#include "character.hpp"
#include "glb_writer.hpp"
#include "pets.hpp"
#include "wings.hpp"
#include "world.hpp"

namespace {

using kd::models::Model;

// Pairs each output file name with the function that builds its model. main creates the folder,
// then builds, serialises and writes the entries in table order, stopping at the first failure.
// Files written before that point stay in place.
constexpr std::pair<const char*, Model (*)()> kFiles[] = {
    {"radidezez_world.glb", kd::models::build_world},     {"radidezez_char.glb", kd::models::build_character},
    {"asset_pet_cat.glb", kd::models::build_cat},         {"asset_pet_dragon.glb", kd::models::build_dragon},
    {"asset_pet_penguin.glb", kd::models::build_penguin}, {"asset_pet_robot.glb", kd::models::build_robot},
    {"asset_pet_slime.glb", kd::models::build_slime},     {"asset_wing_angel.glb", kd::models::build_angel_wings},
    {"asset_wing_bat.glb", kd::models::build_bat_wings},  {"asset_wing_fairy.glb", kd::models::build_fairy_wings},
};

// Closing before the check flushes the buffer, so a full disk is reported as well as a failed
// open; either leaves the stream in a failed state.
bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelto-models <output-dir>\n");
    // Wrong usage exits with 2, failures while running with 1.
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "kelto-models: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  try {
    for (const auto& [name, build] : kFiles) {
      // The bytes are complete before the file is opened, so a builder that throws leaves an
      // existing file of that name untouched.
      if (!write_file(dir / name, kd::models::write_glb(build()))) {
        std::fprintf(stderr, "kelto-models: cannot write %s\n", (dir / name).c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelto-models: %s\n", e.what());
    return 1;
  }
  return 0;
}
