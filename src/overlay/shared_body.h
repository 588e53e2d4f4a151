#pragma once
// A response body that is a view over bytes the response does not copy: the program's embedded
// files (which live as long as the process) or a shared string that the view keeps alive. Many
// clients fetching the same large file share its one copy in read-only data.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vlq::overlay {

class SharedBytes {
 public:
  SharedBytes() = default;
  // Bytes that outlive every response (the embedded files); not copied.
  static SharedBytes borrowed(std::string_view bytes) { return SharedBytes(nullptr, bytes); }
  // A shared text, kept alive by every response that holds it; not copied.
  static SharedBytes shared(std::shared_ptr<const std::string> text) {
    const std::string_view view = text ? std::string_view(*text) : std::string_view();
    return SharedBytes(std::move(text), view);
  }
  // A text of its own (small answers).
  static SharedBytes owned(std::string text) { return shared(std::make_shared<const std::string>(std::move(text))); }

  std::string_view view() const { return view_; }
  std::size_t size() const { return view_.size(); }
  void clear() { *this = SharedBytes(); }

 private:
  SharedBytes(std::shared_ptr<const std::string> owner, std::string_view view)
      : owner_(std::move(owner)), view_(view) {}

  std::shared_ptr<const std::string> owner_;  // null for borrowed bytes
  std::string_view view_;
};

// The Beast body type over SharedBytes (serialisation only; requests keep their string body).
struct SharedBody {
  using value_type = SharedBytes;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      if (done_ || body_.size() == 0) return boost::none;
      done_ = true;
      return {{boost::asio::const_buffer(body_.view().data(), body_.size()), false}};
    }

   private:
    const value_type& body_;
    bool done_ = false;
  };
};

}  // namespace vlq::overlay
