// glTF binary writer over Boost.JSON. Objects keep their insertion order, whole numbers are
// written as integers and the rest by Boost.JSON's shortest round-trip form, so the text is
// stable from run to run.
#include "glb_writer.hpp"

#include <boost/json/src.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kd::models {
namespace json = boost::json;
namespace {

constexpr std::uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534A;
constexpr std::uint32_t kChunkBin = 0x004E4942;
constexpr int kFloat = 5126, kUnsignedShort = 5123;
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;
constexpr std::size_t kStride = 32;  // position 12, normal 12, texture coordinate 8

json::value number(double v) {
  if (v == std::trunc(v) && std::abs(v) < 1e15) return static_cast<std::int64_t>(v);
  return v;
}

json::array numbers(std::initializer_list<double> values) {
  json::array out;
  for (double v : values) out.push_back(number(v));
  return out;
}

void appendFloat(std::string& bin, double v) {
  const float f = static_cast<float>(v);
  char bytes[4];
  std::memcpy(bytes, &f, 4);
  bin.append(bytes, 4);
}

void appendU32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

json::object materialJson(const Material& m) {
  json::object pbr;
  pbr["baseColorFactor"] = numbers({m.baseColor[0], m.baseColor[1], m.baseColor[2], m.baseColor[3]});
  pbr["metallicFactor"] = number(m.metallic);
  pbr["roughnessFactor"] = number(m.roughness);
  json::object out;
  out["name"] = m.name;
  out["pbrMetallicRoughness"] = std::move(pbr);
  if (m.emissive) out["emissiveFactor"] = numbers({m.emissive->x, m.emissive->y, m.emissive->z});
  if (m.blend) out["alphaMode"] = "BLEND";
  out["doubleSided"] = true;
  if (m.emissiveStrength) {
    json::object strength;
    strength["emissiveStrength"] = number(*m.emissiveStrength);
    json::object extensions;
    extensions["KHR_materials_emissive_strength"] = std::move(strength);
    out["extensions"] = std::move(extensions);
  }
  return out;
}

struct MeshLayout {
  json::array accessors;
  json::array meshes;
  std::string vertexBytes;
  std::string indexBytes;
};

json::object accessor(std::size_t byteOffset, int componentType, std::size_t count, const char* type, int view) {
  json::object out;
  out["bufferView"] = view;
  out["byteOffset"] = byteOffset;
  out["componentType"] = componentType;
  out["count"] = count;
  out["type"] = type;
  return out;
}

// Appends one mesh's vertices and indices and its four accessors; returns the mesh index.
int addMesh(MeshLayout& layout, const Node& node) {
  const Mesh& mesh = *node.mesh;
  const std::size_t vertexOffset = layout.vertexBytes.size();
  const std::size_t indexOffset = layout.indexBytes.size();
  float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                 std::numeric_limits<float>::max()};
  float hi[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                 std::numeric_limits<float>::lowest()};
  for (const Vertex& v : mesh.vertices) {
    const double p[3] = {v.position.x, v.position.y, v.position.z};
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::min(lo[axis], static_cast<float>(p[axis]));
      hi[axis] = std::max(hi[axis], static_cast<float>(p[axis]));
      appendFloat(layout.vertexBytes, p[axis]);
    }
    const Vec3 n = normalized(v.normal);
    for (double c : {n.x, n.y, n.z, v.u, v.v}) appendFloat(layout.vertexBytes, c);
  }
  for (std::uint16_t index : mesh.indices) {
    layout.indexBytes.push_back(static_cast<char>(index & 0xFF));
    layout.indexBytes.push_back(static_cast<char>(index >> 8));
  }
  const std::size_t first = layout.accessors.size();
  json::object position = accessor(vertexOffset, kFloat, mesh.vertices.size(), "VEC3", 0);
  position["min"] = numbers({lo[0], lo[1], lo[2]});
  position["max"] = numbers({hi[0], hi[1], hi[2]});
  layout.accessors.push_back(std::move(position));
  layout.accessors.push_back(accessor(vertexOffset + 12, kFloat, mesh.vertices.size(), "VEC3", 0));
  layout.accessors.push_back(accessor(vertexOffset + 24, kFloat, mesh.vertices.size(), "VEC2", 0));
  layout.accessors.push_back(accessor(indexOffset, kUnsignedShort, mesh.indices.size(), "SCALAR", 1));

  json::object attributes;
  attributes["POSITION"] = first;
  attributes["NORMAL"] = first + 1;
  attributes["TEXCOORD_0"] = first + 2;
  json::object primitive;
  primitive["attributes"] = std::move(attributes);
  primitive["indices"] = first + 3;
  primitive["material"] = node.material;
  json::object out;
  out["name"] = node.meshName;
  out["primitives"] = json::array{std::move(primitive)};
  layout.meshes.push_back(std::move(out));
  return static_cast<int>(layout.meshes.size() - 1);
}

json::object bufferView(std::size_t offset, std::size_t length, int target, std::optional<std::size_t> stride) {
  json::object out;
  out["buffer"] = 0;
  out["byteOffset"] = offset;
  out["byteLength"] = length;
  if (stride) out["byteStride"] = *stride;
  out["target"] = target;
  return out;
}

void appendChunk(std::string& out, std::uint32_t type, std::string data, char pad) {
  while (data.size() % 4) data.push_back(pad);
  appendU32(out, static_cast<std::uint32_t>(data.size()));
  appendU32(out, type);
  out += data;
}

}  // namespace

std::string writeGlb(const Model& model) {
  MeshLayout layout;
  json::array nodes;
  for (const Node& node : model.nodes) {
    json::object out;
    out["name"] = node.name;
    if (node.mesh) out["mesh"] = addMesh(layout, node);
    if (node.rotation)
      out["rotation"] = numbers({(*node.rotation)[0], (*node.rotation)[1], (*node.rotation)[2], (*node.rotation)[3]});
    if (node.scale) out["scale"] = numbers({node.scale->x, node.scale->y, node.scale->z});
    const Vec3 t = node.translation;
    if (t.x != 0 || t.y != 0 || t.z != 0) out["translation"] = numbers({t.x, t.y, t.z});
    if (!node.children.empty()) out["children"] = json::value_from(node.children);
    nodes.push_back(std::move(out));
  }
  json::array materials;
  bool emissiveStrength = false;
  for (const Material& m : model.materials) {
    materials.push_back(materialJson(m));
    emissiveStrength = emissiveStrength || m.emissiveStrength.has_value();
  }

  const std::size_t vertexLength = layout.vertexBytes.size();
  std::string bin = std::move(layout.vertexBytes);
  bin += layout.indexBytes;

  json::object doc;
  doc["asset"] = json::object{{"version", "2.0"}, {"generator", "kelto-models"}};
  if (emissiveStrength) doc["extensionsUsed"] = json::array{"KHR_materials_emissive_strength"};
  doc["scene"] = 0;
  doc["scenes"] = json::array{json::object{{"name", "Scene"}, {"nodes", json::value_from(model.roots)}}};
  doc["nodes"] = std::move(nodes);
  doc["materials"] = std::move(materials);
  doc["meshes"] = std::move(layout.meshes);
  doc["accessors"] = std::move(layout.accessors);
  doc["bufferViews"] = json::array{bufferView(0, vertexLength, kArrayBuffer, kStride),
                                   bufferView(vertexLength, layout.indexBytes.size(), kElementArrayBuffer, {})};
  doc["buffers"] = json::array{json::object{{"byteLength", bin.size()}}};

  std::string chunks;
  appendChunk(chunks, kChunkJson, json::serialize(doc), ' ');
  appendChunk(chunks, kChunkBin, std::move(bin), '\0');
  std::string out;
  appendU32(out, kGlbMagic);
  appendU32(out, 2);
  appendU32(out, static_cast<std::uint32_t>(12 + chunks.size()));
  return out + chunks;
}

}  // namespace kd::models
