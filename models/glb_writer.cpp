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

// Serialises a model into one byte string: header, JSON chunk, binary chunk. Walking the nodes
// emits their JSON and, for nodes with a mesh, appends geometry to a shared MeshLayout that also
// collects accessors and mesh entries. Vertex and index bytes grow separately and are joined once
// all nodes are done, because the index view starts where the vertices end. The document is
// serialised last, when every length and offset is known.
constexpr std::uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534A;
constexpr std::uint32_t kChunkBin = 0x004E4942;
constexpr int kFloat = 5126, kUnsignedShort = 5123;
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;
constexpr std::size_t kStride = 32;  // position 12, normal 12, texture coordinate 8

// Turns 1.0 into 1 and leaves 0.42 a double. The 1e15 bound keeps the cast within the 64-bit
// integer range and also sends infinities down the second path; NaN gets there because it never
// equals itself.
json::value number(double v) {
  if (v == std::trunc(v) && std::abs(v) < 1e15) return static_cast<std::int64_t>(v);
  return v;
}

json::array numbers(std::initializer_list<double> values) {
  json::array out;
  for (double v : values) out.push_back(number(v));
  return out;
}

// Narrows to the 32-bit float that the accessors declare; memcpy reads its bytes without breaking
// aliasing rules.
void append_float(std::string& bin, double v) {
  const float f = static_cast<float>(v);
  char bytes[4];
  std::memcpy(bytes, &f, 4);
  bin.append(bytes, 4);
}

// Writes the lowest byte first, as the GLB container requires: 0x46546C67 comes out as 67 6C 54
// 46.
void append_u32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

json::object material_json(const Material& m) {
  json::object pbr;
  pbr["baseColorFactor"] = numbers({m.base_color[0], m.base_color[1], m.base_color[2], m.base_color[3]});
  pbr["metallicFactor"] = number(m.metallic);
  pbr["roughnessFactor"] = number(m.roughness);
  json::object out;
  out["name"] = m.name;
  out["pbrMetallicRoughness"] = std::move(pbr);
  // Optional properties are left out when unset, so the glTF defaults apply: no emission and
  // opaque alpha.
  if (m.emissive) out["emissiveFactor"] = numbers({m.emissive->x, m.emissive->y, m.emissive->z});
  if (m.blend) out["alphaMode"] = "BLEND";
  out["doubleSided"] = true;
  if (m.emissive_strength) {
    json::object strength;
    strength["emissiveStrength"] = number(*m.emissive_strength);
    json::object extensions;
    extensions["KHR_materials_emissive_strength"] = std::move(strength);
    out["extensions"] = std::move(extensions);
  }
  return out;
}

// Gathers the geometry of all meshes. Accessor offsets count from the start of their own byte
// string, so they stay valid when the index bytes are later placed behind the vertex bytes.
struct MeshLayout {
  json::array accessors;
  json::array meshes;
  std::string vertex_bytes;
  std::string index_bytes;
};

json::object accessor(std::size_t byte_offset, int component_type, std::size_t count, const char* type, int view) {
  json::object out;
  out["bufferView"] = view;
  out["byteOffset"] = byte_offset;
  out["componentType"] = component_type;
  out["count"] = count;
  out["type"] = type;
  return out;
}

// Appends one mesh's vertices and indices and its four accessors; returns the mesh index.
int add_mesh(MeshLayout& layout, const Node& node) {
  const Mesh& mesh = *node.mesh;
  const std::size_t vertex_offset = layout.vertex_bytes.size();
  const std::size_t index_offset = layout.index_bytes.size();
  float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                 std::numeric_limits<float>::max()};
  // lowest() is the most negative float, whereas min() would be the smallest positive one and give
  // a wrong maximum for shapes lying wholly below zero.
  float hi[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                 std::numeric_limits<float>::lowest()};
  for (const Vertex& v : mesh.vertices) {
    const double p[3] = {v.position.x, v.position.y, v.position.z};
    for (int axis = 0; axis < 3; ++axis) {
      // Bounds are taken after narrowing to float, so they match the stored positions exactly
      // rather than the doubles they came from.
      lo[axis] = std::min(lo[axis], static_cast<float>(p[axis]));
      hi[axis] = std::max(hi[axis], static_cast<float>(p[axis]));
      append_float(layout.vertex_bytes, p[axis]);
    }
    // Normals are brought to unit length here, so shape code may pass them unscaled; a zero normal
    // stays zero.
    const Vec3 n = normalized(v.normal);
    for (double c : {n.x, n.y, n.z, v.u, v.v}) append_float(layout.vertex_bytes, c);
  }
  for (std::uint16_t index : mesh.indices) {
    // Low byte first: index 0x0102 is stored as 02 01.
    layout.index_bytes.push_back(static_cast<char>(index & 0xFF));
    layout.index_bytes.push_back(static_cast<char>(index >> 8));
  }
  const std::size_t first = layout.accessors.size();
  json::object position = accessor(vertex_offset, kFloat, mesh.vertices.size(), "VEC3", 0);
  position["min"] = numbers({lo[0], lo[1], lo[2]});
  position["max"] = numbers({hi[0], hi[1], hi[2]});
  layout.accessors.push_back(std::move(position));
  // The three vertex accessors share one interleaved block and differ only in their start. After a
  // first mesh of 24 vertices, the next begins at 24 * 32 = 768, with its normals at 780 and
  // texture coordinates at 792.
  layout.accessors.push_back(accessor(vertex_offset + 12, kFloat, mesh.vertices.size(), "VEC3", 0));
  layout.accessors.push_back(accessor(vertex_offset + 24, kFloat, mesh.vertices.size(), "VEC2", 0));
  layout.accessors.push_back(accessor(index_offset, kUnsignedShort, mesh.indices.size(), "SCALAR", 1));

  json::object attributes;
  // Each mesh adds four accessors in the fixed order position, normal, texture coordinate,
  // indices. The second mesh therefore has first = 4 and its indices at 7; changing the push order
  // above means changing these sums.
  attributes["POSITION"] = first;
  attributes["NORMAL"] = first + 1;
  attributes["TEXCOORD_0"] = first + 2;
  json::object primitive;
  primitive["attributes"] = std::move(attributes);
  primitive["indices"] = first + 3;
  primitive["material"] = node.material;
  json::object out;
  out["name"] = node.mesh_name;
  out["primitives"] = json::array{std::move(primitive)};
  layout.meshes.push_back(std::move(out));
  return static_cast<int>(layout.meshes.size() - 1);
}

json::object buffer_view(std::size_t offset, std::size_t length, int target, std::optional<std::size_t> stride) {
  json::object out;
  out["buffer"] = 0;
  out["byteOffset"] = offset;
  out["byteLength"] = length;
  // Only the interleaved vertex view has a stride; index data is tightly packed, and glTF allows
  // no stride there.
  if (stride) out["byteStride"] = *stride;
  out["target"] = target;
  return out;
}

// Chunks must end on a 4-byte boundary, and the recorded length includes the padding: 13 bytes
// become 16. The JSON chunk is padded with spaces, which parsers skip, and the binary one with
// zeros.
void append_chunk(std::string& out, std::uint32_t type, std::string data, char pad) {
  while (data.size() % 4) data.push_back(pad);
  append_u32(out, static_cast<std::uint32_t>(data.size()));
  append_u32(out, type);
  out += data;
}

}  // namespace

std::string write_glb(const Model& model) {
  MeshLayout layout;
  json::array nodes;
  for (const Node& node : model.nodes) {
    json::object out;
    out["name"] = node.name;
    if (node.mesh) out["mesh"] = add_mesh(layout, node);
    if (node.rotation)
      out["rotation"] = numbers({(*node.rotation)[0], (*node.rotation)[1], (*node.rotation)[2], (*node.rotation)[3]});
    if (node.scale) out["scale"] = numbers({node.scale->x, node.scale->y, node.scale->z});
    const Vec3 t = node.translation;
    // A zero translation is the glTF default, so it is omitted.
    if (t.x != 0 || t.y != 0 || t.z != 0) out["translation"] = numbers({t.x, t.y, t.z});
    if (!node.children.empty()) out["children"] = json::value_from(node.children);
    nodes.push_back(std::move(out));
  }
  json::array materials;
  bool emissive_strength = false;
  for (const Material& m : model.materials) {
    materials.push_back(material_json(m));
    emissive_strength = emissive_strength || m.emissive_strength.has_value();
  }

  // Must be read before the move on the next line empties the string.
  const std::size_t vertex_length = layout.vertex_bytes.size();
  std::string bin = std::move(layout.vertex_bytes);
  bin += layout.index_bytes;

  json::object doc;
  doc["asset"] = json::object{{"version", "2.0"}, {"generator", "kelto-models"}};
  // glTF requires every extension a file uses to be listed at the top level, so one material with
  // a strength is enough to add this.
  if (emissive_strength) doc["extensionsUsed"] = json::array{"KHR_materials_emissive_strength"};
  doc["scene"] = 0;
  doc["scenes"] = json::array{json::object{{"name", "Scene"}, {"nodes", json::value_from(model.roots)}}};
  doc["nodes"] = std::move(nodes);
  doc["materials"] = std::move(materials);
  doc["meshes"] = std::move(layout.meshes);
  doc["accessors"] = std::move(layout.accessors);
  // The vertex part is a multiple of 32 bytes long, so the 16-bit indices behind it start suitably
  // aligned.
  doc["bufferViews"] = json::array{buffer_view(0, vertex_length, kArrayBuffer, kStride),
                                   buffer_view(vertex_length, layout.index_bytes.size(), kElementArrayBuffer, {})};
  // This is the length before padding; the chunk may be up to three bytes longer. It has to be
  // read before bin is moved into append_chunk.
  doc["buffers"] = json::array{json::object{{"byteLength", bin.size()}}};

  std::string chunks;
  append_chunk(chunks, kChunkJson, json::serialize(doc), ' ');
  append_chunk(chunks, kChunkBin, std::move(bin), '\0');
  std::string out;
  append_u32(out, kGlbMagic);
  append_u32(out, 2);
  // The total counts the 12-byte header itself plus both chunks with their own 8-byte headers.
  append_u32(out, static_cast<std::uint32_t>(12 + chunks.size()));
  return out + chunks;
}

}  // namespace kd::models
