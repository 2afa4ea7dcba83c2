// What logging, editing and deleting contacts ask of the subsystems around
// the logbook: reference data, live status, recordings, awards, uploads, QSL
// cards, UDP links and the outbox. Each is an interface owned here, on the
// calling side, whose default does nothing — the answer of a subsystem that
// is absent — so each subsystem plugs its own implementation in at start-up
// without the callers changing.
//
// Thread rules: start-up sets the hooks before the page exists and they are
// not replaced afterwards; every method may be called from any thread, page
// call threads and background tasks alike, and must not throw.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/profile/profile.h"
#include "logbook/qso/qso.h"

namespace karvex::qso {
class Repo;
}

namespace karvex::logbook {

// ReferenceData: the callsign and reference data (country file, US county
// table, Club Log exceptions and most-wanted list, solar data). The apply
// steps fill a new contact in place; only applyClublogException and
// refineDistrictZones replace fields that are already set.
class ReferenceData {
 public:
  virtual ~ReferenceData() = default;
  // applyOwnStationLocation ends the station defaults: zones, country, DXCC
  // number and position of the own station from the country-file resolution
  // of the profile's callsign and the centre of its locator, where the
  // contact has none.
  virtual void applyOwnStationLocation(qso::QSO& /*q*/, const profile::Profile& /*active*/) {}
  // applyDXCCNumber: the DXCC number of the country name, when absent.
  virtual void applyDXCCNumber(qso::QSO& /*q*/) {}
  // applyEntityOfCallsign: entity name, DXCC number, zones and continent from
  // the country file's resolution of the callsign, for a contact that came
  // without an entity (neither a country nor a DXCC number).
  virtual void applyEntityOfCallsign(qso::QSO& /*q*/) {}
  // applyULSCounty: US state, county and locator from the county table.
  virtual void applyULSCounty(qso::QSO& /*q*/) {}
  // applyClublogException: the Club Log exception of the call at the
  // contact's date (unless forced, only while that setting is on); whether
  // one was applied.
  virtual bool applyClublogException(qso::QSO& /*q*/, bool /*force*/) { return false; }
  // refineDistrictZones: CQ and ITU zones of USA and Australian calls from
  // their call-area digit.
  virtual void refineDistrictZones(qso::QSO& /*q*/) {}
  // applySolar: the solar indices of the moment, while the data are valid.
  virtual void applySolar(qso::QSO& /*q*/) {}
  // entityOfCallsign: the ADIF DXCC number of the entity the country file
  // resolves the callsign to; 0 without a country file, without a match or
  // for an entity outside the number table.
  virtual std::int64_t entityOfCallsign(std::string_view /*callsign*/) { return 0; }
  // mostWantedRank: nullopt while there is no most-wanted list; else the
  // entity's rank in it, 0 when not ranked.
  virtual std::optional<std::int64_t> mostWantedRank(std::int64_t /*dxcc*/) { return std::nullopt; }
};

// LiveStatus: the live status of a shared logbook.
class LiveStatus {
 public:
  virtual ~LiveStatus() = default;
  // noteLiveQSO notes the time of the last contact logged here.
  virtual void noteLiveQSO() {}
};

// QSORecordings: the QSO recorder.
class QSORecordings {
 public:
  virtual ~QSORecordings() = default;
  // saveQSORecording files the running recording of a stored contact; it
  // may add the extras key "APP_KARVEX_RECORDING" to the record passed in.
  virtual void saveQSORecording(qso::QSO& /*stored*/) {}
};

// AwardRefs: the award engine's view of single contacts.
class AwardRefs {
 public:
  virtual ~AwardRefs() = default;
  // materializeAwardRefs computes and stores a stored contact's award
  // references; failures are logged inside.
  virtual void materializeAwardRefs(const qso::QSO& /*stored*/) {}
  // queueAwardRefs has a newly logged contact labelled in the background,
  // together with the others logged meanwhile.
  virtual void queueAwardRefs(const qso::QSO& /*stored*/) {}
  // materializeAwardRefsForIDs recomputes the award references of many
  // stored contacts and writes those that changed in one batch; failures are
  // logged inside.
  virtual void materializeAwardRefsForIDs(std::span<const std::int64_t> /*ids*/) {}
  // dropAwardSnapshot forgets the cached award snapshot of the log, so the
  // next award query reads the log again.
  virtual void dropAwardSnapshot() {}
  // recomputeAwardRefsAsync recomputes the award references of every stored
  // contact in the background (after an import); failures are logged inside.
  virtual void recomputeAwardRefsAsync() {}
};

// Uploads: the online logbook services.
class Uploads {
 public:
  virtual ~Uploads() = default;
  // OnQSOLogged schedules the automatic uploads of a new contact stored in
  // `storedIn` (null: the logbook in use).
  virtual void OnQSOLogged(std::int64_t /*id*/, const std::shared_ptr<qso::Repo>& /*storedIn*/) {}
  // recordDueUploads writes down, before the new contact is acknowledged, the
  // automatic uploads it is due for, so a program that dies before its
  // follow-up has scheduled them makes them at the next start.
  virtual void recordDueUploads(std::int64_t /*id*/, const std::shared_ptr<qso::Repo>& /*storedIn*/) {}
  // remoteDeletionWanted tells whether deleted contacts are also to be
  // removed from the online logbooks (the profile asks for it and a service
  // that can delete is configured).
  virtual bool remoteDeletionWanted() { return false; }
  // recordRemoteDeletes writes down, before they are deleted from the log
  // `from`, the contacts whose online copies are to be withdrawn, so that a
  // program that dies before it has asked the services asks them at its next
  // start. Gives the name they are recorded under ("": not recorded, which
  // is logged), for the two calls below.
  virtual std::string recordRemoteDeletes(std::span<const qso::QSO> /*doomed*/,
                                          const std::shared_ptr<qso::Repo>& /*from*/) {
    return {};
  }
  // resumeAfterUnlock takes up the recorded uploads and remote deletes that
  // the start left for want of a saved password sealed under the passphrase.
  virtual void resumeAfterUnlock() {}
  // forgetRemoteDeletes strikes off recorded contacts that were not deleted.
  virtual void forgetRemoteDeletes(std::span<const qso::QSO> /*doomed*/, const std::string& /*logbook*/) {}
  // deleteRemoteCopies removes contacts, already deleted from the log, from
  // the online logbooks; it returns at once (the services are asked in the
  // background) and only logs the outcomes.
  virtual void deleteRemoteCopies(std::span<const qso::QSO> /*deleted*/, const std::string& /*logbook*/) {}
};

// QSLCards: the QSL card designer.
class QSLCards {
 public:
  virtual ~QSLCards() = default;
  // maybeAutoSendEQSL may ask the page to render and mail the card of a
  // stored contact.
  virtual void maybeAutoSendEQSL(const qso::QSO& /*stored*/) {}
};

// UDPLinks: the outbound links to other station programs.
class UDPLinks {
 public:
  virtual ~UDPLinks() = default;
  // present is false while there is no UDP link manager; the logged
  // contact's datagram is then not even built.
  virtual bool present() { return false; }
  // EmitLoggedADIF sends one ADIF record to the links that want logged
  // contacts.
  virtual void EmitLoggedADIF(const std::string& /*adif*/) {}
};

// Outbox: contacts waiting for a shared logbook that could not be reached.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // queueOffline parks a contact whose insert into the shared logbook named
  // `logbook` failed with a lost connection; true when it was parked (never
  // for a local logbook, whose name is empty).
  virtual bool queueOffline(const Error& /*insertError*/, const qso::QSO& /*q*/, const std::string& /*logbook*/) {
    return false;
  }
  // offlineMode: contacts are known to wait in the outbox.
  virtual bool offlineMode() { return false; }
  // Pending counts the contacts waiting.
  virtual Result<std::int64_t> Pending() { return 0; }
  // replayOfflineQueue sends the waiting contacts to the logbook.
  virtual void replayOfflineQueue() {}
};

// LogbookHooks holds one implementation of each; never null.
struct LogbookHooks {
  std::shared_ptr<ReferenceData> refData = std::make_shared<ReferenceData>();
  std::shared_ptr<LiveStatus> live = std::make_shared<LiveStatus>();
  std::shared_ptr<QSORecordings> recordings = std::make_shared<QSORecordings>();
  std::shared_ptr<AwardRefs> awards = std::make_shared<AwardRefs>();
  std::shared_ptr<Uploads> uploads = std::make_shared<Uploads>();
  std::shared_ptr<QSLCards> qslCards = std::make_shared<QSLCards>();
  std::shared_ptr<UDPLinks> udp = std::make_shared<UDPLinks>();
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
};

}  // namespace karvex::logbook
