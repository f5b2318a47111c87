#include "routes.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "connection.hpp"
#include "demo_backend_pages.hpp"

namespace demo_backend {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// Per-request notes from a handler to the logger, which runs afterwards on the same thread.
thread_local bool tl_answered = true;
thread_local bool tl_shutdown_accepted = false;

void reply_json(Response& res, int status, const json& body) {
  res.status = status;
  // Identifiers come from decoded paths and may hold invalid UTF-8: replace it, do not throw.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void reply_error(Response& res, int status, std::string_view detail) {
  reply_json(res, status, json{{"detail", detail}});
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

void log_line(std::string_view line) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Routes::Routes(Settings settings, std::function<void()> on_shutdown)
    : settings_(std::move(settings)),
      on_shutdown_(std::move(on_shutdown)),
      local_api_(settings_.token, settings_.test_control) {}

void Routes::install(httplib::Server& server) {
  server.set_pre_routing_handler([](const Request&, Response&) {
    tl_answered = true;
    tl_shutdown_accepted = false;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Called once the answer has been written: the request line and status only, never headers.
  server.set_logger([this](const Request& req, const Response& res) {
    if (!tl_answered) return;
    log_line("[demo-backend] " + req.method + " " + req.path + " " + std::to_string(res.status));
    if (tl_shutdown_accepted) on_shutdown_();
  });

  server.Get("/api/ready", [this](const Request& req, Response& res) { ready(req, res); });
  // The menu's navigation items load the advanced-analysis and standardisation pages: the same
  // application, which opens the matching screen.
  server.Get("/|/advanced_analysis|/standardization", [this](const Request&, Response& res) {
    std::string page(pages::kIndexHtml);
    // The test-control switch: the page takes scripts to run from the page driver.
    if (settings_.test_control) {
      page.replace(page.find("</head>"), 0, "<script>window.demoPageDriver = true;</script>");
    }
    // VELTARA_DEMO_SELFTEST=<folder>: the page calls the shell's commands once loaded and
    // reports what they answered (files are written in that folder).
    if (const char* folder = std::getenv("VELTARA_DEMO_SELFTEST"); folder && *folder) {
      const std::string flag =
          "<script>window.demoSelfTest = " + nlohmann::json(std::string(folder)).dump() +
          ";</script>";
      page.replace(page.find("</head>"), 0, flag);
    }
    res.set_content(page, "text/html; charset=utf-8");
  });
  server.Post("/api/demo/report", [](const Request& req, Response& res) {
    log_line("[demo-backend] report " +
             nlohmann::json::parse(req.body, nullptr, false)
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    res.status = 204;
  });
  server.Get("/static/editions.json", [](const Request&, Response& res) {
    res.set_content(std::string(pages::kEditionsJson), "application/json");
  });
  server.Get("/static/panneau_detache.html",
             [this](const Request& req, Response& res) { panel_page(req, res); });
  // Read through a content reader: cpp-httplib refuses a plain POST handler's request with 400
  // when it carries neither Content-Length nor chunked encoding, as "curl -X POST" sends it.
  server.Post("/api/shutdown",
              [this](const Request& req, Response& res, const httplib::ContentReader& content) {
                if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
                  content([](const char*, std::size_t) { return true; });  // discarded
                }
                shutdown(req, res);
              });

  local_api_.install(server);
  if (settings_.test_control) page_driver_.install(server);

  // The demo page reports each menu pick here, so that the pick shows in the request log.
  server.Post(R"(/api/demo/menu/([A-Za-z0-9_]+))",
              [](const Request&, Response& res) { res.status = 204; });
  server.Post("/api/vantor/qel/run", [](const Request& req, Response& res) { run_qel(req, res); });
}

void Routes::ready(const Request& req, Response& res) {
  switch (settings_.ready_mode) {
    case ReadyMode::kStatus204:
      res.status = 204;
      return;
    case ReadyMode::kStatus503:
      reply_json(res, 503, json{{"ready", true}});
      return;
    case ReadyMode::kStringTrue:
      reply_json(res, 200, json{{"ready", "true"}});
      return;
    case ReadyMode::kHang:
    case ReadyMode::kReset: {
      tl_answered = false;
      const int fd = find_request_socket(req);
      const bool hang = settings_.ready_mode == ReadyMode::kHang;
      log_line(
          std::string("[demo-backend] GET /api/ready ") +
          (hang ? "held without an answer (hang mode)" : "closed without an answer (reset mode)"));
      if (fd < 0) {
        log_line("[demo-backend] the connection of the request was not found");
        if (hang) {
          for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // held for good
        }
        return;
      }
      if (hang) wait_for_peer_close(fd);
      abort_connection(fd);
      return;
    }
    case ReadyMode::kFalseThenTrue: {
      const unsigned long answer = ++ready_requests_;
      reply_json(res, 200, json{{"ready", answer > settings_.not_ready_answers}});
      return;
    }
    case ReadyMode::kNormal:
    case ReadyMode::kNeverListen:
    case ReadyMode::kCrash:
      break;
  }
  const bool ready = std::chrono::steady_clock::now() - started_ >= settings_.ready_delay;
  reply_json(res, 200, json{{"ready", ready}});
}

void Routes::shutdown(const Request& req, Response& res) {
  if (req.get_header_value("X-Veltara-Source") != kShutdownSource) {
    reply_error(res, 403, "shutdown is accepted only from the shell's close path");
    return;
  }
  if (settings_.ignore_shutdown) {
    log_line("[demo-backend] shutdown request ignored (test mode)");
    reply_json(res, 200, json{{"stopping", false}});
    return;
  }
  reply_json(res, 200, json{{"stopping", true}});
  res.set_header("Connection", "close");
  tl_shutdown_accepted = true;
}

void Routes::panel_page(const Request& req, Response& res) const {
  std::string items;
  if (req.has_param("p")) {
    const std::string list = req.get_param_value("p");
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = list.find(',', start);
      const std::string name = escape_html(list.substr(start, comma - start));
      items += "<li data-panneau=\"" + name + "\">" + name + "</li>\n";
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::string page(pages::kPanelHtml);
  constexpr std::string_view kSlot = "<!--PANNEAUX-->\n";
  const std::size_t at = page.find(kSlot);
  if (at != std::string::npos) page.replace(at, kSlot.size(), items);
  // The test-control switch: the page takes scripts addressed to "panel:<p>".
  if (settings_.test_control) {
    page.replace(page.find("</head>"), 0, "<script>window.demoPageDriver = true;</script>");
  }
  res.set_content(page, "text/html; charset=utf-8");
}

namespace {

// The value of the first "#! key value" line of the model (empty when the key stands alone).
std::optional<std::string> model_directive(const std::string& model, const std::string& key) {
  const std::string prefix = "#! " + key;
  size_t start = 0;
  while (start <= model.size()) {
    size_t end = model.find('\n', start);
    if (end == std::string::npos) end = model.size();
    const std::string_view line(model.data() + start, end - start);
    if (line.substr(0, prefix.size()) == prefix &&
        (line.size() == prefix.size() || line[prefix.size()] == ' ')) {
      return std::string(line.size() == prefix.size() ? "" : line.substr(prefix.size() + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

void Routes::run_qel(const Request& req, Response& res) {
  // The lowered model carries its source; the source's "#! vantor-..." lines choose the answer.
  std::string model = req.body;
  if (auto ir = json::parse(req.body, nullptr, false);
      ir.is_object() && ir.contains("source") && ir["source"].is_string()) {
    model = ir["source"].get<std::string>();
  }
  if (model_directive(model, "vantor-silent")) {
    tl_answered = false;
    log_line("[demo-backend] POST /api/vantor/qel/run closed without an answer");
    if (const int fd = find_request_socket(req); fd >= 0) abort_connection(fd);
    return;
  }
  if (req.body.find("FAIL") != std::string::npos) {
    res.status = 422;
    res.set_content(
        "Echec de l'execution du modele : le modele contient FAIL (echec simule par le backend "
        "de demonstration)\n",
        "text/plain; charset=utf-8");
    return;
  }
  res.status = 200;
  if (auto status = model_directive(model, "vantor-status")) {
    const int code = std::atoi(status->c_str());
    if (code >= 200 && code <= 599) res.status = code;
  }
  const auto body = model_directive(model, "vantor-body");
  res.set_content(body ? *body : "OK\nreceived " + std::to_string(req.body.size()) + " bytes\n",
                  "text/plain; charset=utf-8");
}

}  // namespace demo_backend
