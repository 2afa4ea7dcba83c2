// A fake FlexRadio on a loopback address of its own (127.0.0.N, a free TCP
// port), for the FlexRadio driver's tests and benchmark. It accepts one
// command link at a time (a new one replaces the old), greets it with
// scripted lines ("V…", "H…"), records every line the program writes,
// answers each numbered command "C<n>|text" with "R<n>|code|data" from a
// table of scripted replies (or not at all), and can push any line, close
// the link or stall (read nothing, answer nothing).
//
// HangingListener stands for a radio that never answers the dial: a
// listener whose accept backlog is full, so the kernel drops new SYNs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace karvex::testing {

class FakeFlex {
 public:
  struct Options {
    std::string ip = "127.0.0.1";
    int port = 0;  // 0: a free one
    // Sent on every new link, in order, each ended by "\n".
    std::vector<std::string> greeting = {"V1.4.0.0", "H1A2B"};
    // Reply "R<n>|0|" to every command that has no scripted reply.
    bool answerAll = false;
    // The meter side: UDP on ip:4991 (0: none).
    int udpPort = 4991;
    // The receive buffer of the command link in bytes (0: the system's),
    // small for a stall that backs the program's writes up quickly.
    int receiveBuffer = 0;
  };
  struct Command {
    int number = 0;
    std::string text;
  };
  struct Reply {
    std::string code = "0";
    std::string data;
  };

  explicit FakeFlex(Options options);
  ~FakeFlex();
  FakeFlex(const FakeFlex&) = delete;
  FakeFlex& operator=(const FakeFlex&) = delete;

  const std::string& IP() const;
  int Port() const;

  // Answer scripts the reply to commands whose text starts with `prefix`
  // (the longest matching prefix wins).
  void Answer(const std::string& prefix, Reply reply);

  // Every line received so far (without its "\n"), in order.
  std::vector<std::string> Lines() const;
  std::vector<Command> Commands() const;
  // Texts of the commands received so far.
  std::vector<std::string> Texts() const;
  void Clear();
  // WaitCommand waits (at most `timeout`) for a command whose text matches
  // `pred` and returns it.
  std::optional<Command> WaitCommand(const std::function<bool(const std::string&)>& pred,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::optional<Command> WaitText(const std::string& text,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // WaitLines waits until at least `n` lines arrived.
  bool WaitLines(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Links accepted so far; WaitLinks waits until `n` were.
  int Links() const;
  bool WaitLinks(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Send writes bytes to the current link as they are (add "\n" yourself);
  // false with no link.
  bool Send(const std::string& bytes);
  // SendLine writes one line ended by "\n".
  bool SendLine(const std::string& line) { return Send(line + "\n"); }
  // Close closes the current link from the radio's side.
  void Close();
  // Stall stops reading and answering on the link (the program's writes
  // back up once the socket buffers are full).
  void Stall(bool on);
  // The meter side. Datagrams: every datagram the program sent to the
  // meter port, in order; WaitDatagrams waits until `n` came.
  std::vector<std::string> Datagrams() const;
  bool WaitDatagrams(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // SendDatagram sends bytes from the meter port to where the program's
  // datagrams came from; false before the first one.
  bool SendDatagram(const std::string& bytes);
  // SendDatagramFrom sends the same from another loopback address.
  bool SendDatagramFrom(const std::string& ip, const std::string& bytes);

  // Connected: the link the fake holds is still open on the program's side.
  bool PeerOpen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class HangingListener {
 public:
  explicit HangingListener(const std::string& ip);
  ~HangingListener();
  HangingListener(const HangingListener&) = delete;
  HangingListener& operator=(const HangingListener&) = delete;
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace karvex::testing
