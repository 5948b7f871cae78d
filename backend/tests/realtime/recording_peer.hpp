// A connection stand-in for the room tests: keeps every frame it is sent, decoded back.
#pragma once

#include "realtime/hub.hpp"

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace kelto::realtime::test {

class RecordingPeer : public Peer {
 public:
  explicit RecordingPeer(Framing framing = Framing::v1) : framing_(framing) {}

  Framing framing() const override { return framing_; }
  void send(Frame frame) override {
    frames.push_back(std::move(frame));
    held = 0;
  }
  void queue(Frame frame) override {
    frames.push_back(std::move(frame));
    ++held;
  }
  void flush() override { held = 0; }

  // The frame at `i` as a JSON object {topic,event,payload,ref,join_ref}, whatever framing.
  boost::json::object message(std::size_t i) const {
    boost::json::value v = boost::json::parse(frames.at(i)->text());
    if (framing_ == Framing::v1) return v.as_object();
    const auto& a = v.as_array();
    return {{"join_ref", a[0]}, {"ref", a[1]}, {"topic", a[2]}, {"event", a[3]}, {"payload", a[4]}};
  }
  boost::json::object last() const { return message(frames.size() - 1); }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < frames.size(); ++i) out.emplace_back(message(i).at("event").as_string());
    return out;
  }
  void clear() {
    frames.clear();
    held = 0;
  }

  std::vector<Frame> frames;
  std::size_t held = 0;  // of the last frames, those queued since the last send or flush

 private:
  Framing framing_;
};

}  // namespace kelto::realtime::test
