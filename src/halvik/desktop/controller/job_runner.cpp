#include "halvik/desktop/controller/job_runner.h"

#include <algorithm>

#include "halvik/desktop/controller/background_threads.h"
#include "halvik/platform/thread_name.h"

namespace halvik::desktop {

bool Job::running() const {
  std::lock_guard guard(lock_);
  return running_;
}

bool Job::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  return ended_.wait_for(guard, timeout, [this] { return !running_; });
}

void Job::finished() {
  std::lock_guard guard(lock_);
  running_ = false;
  ended_.notify_all();
}

JobRunner::~JobRunner() {
  cancel_all();
  join_ended();
  for (Started& started : started_) started.thread.detach();
}

std::shared_ptr<Job> JobRunner::start(std::string name, std::function<void(Job&)> work) {
  join_ended();
  auto job = std::make_shared<Job>(std::move(name));
  note_background_thread_started();
  std::thread thread([job, work = std::move(work)]() mutable {
    platform::name_current_thread(job->name());
    try {
      work(*job);
    } catch (...) {
      // Every job reports its own failures; nothing may escape a thread.
    }
    // What the work held goes before the thread counts itself out.
    work = nullptr;
    job->finished();
    note_background_thread_ended();
  });
  started_.push_back(Started{job, std::move(thread)});
  return job;
}

void JobRunner::cancel_all() {
  for (const Started& started : started_) started.job->cancel();
}

bool JobRunner::wait_all(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const Started& started : started_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!started.job->wait(std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  join_ended();
  return true;
}

std::vector<std::string> JobRunner::running() const {
  std::vector<std::string> out;
  for (const Started& started : started_)
    if (started.job->running()) out.push_back(started.job->name());
  return out;
}

void JobRunner::join_ended() {
  std::erase_if(started_, [](Started& started) {
    if (started.job->running()) return false;
    started.thread.join();
    return true;
  });
}

}  // namespace halvik::desktop
