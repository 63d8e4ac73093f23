# Sources that define a name another source of their folder defines too (a helper or
# constant of the same name in an anonymous namespace), or that must define a macro
# before any header is read (FUSE_USE_VERSION), or that hold a main a program of its own
# leaves out of a library (the tests' main): with TD_UNITY they compile alone.
set(TD_UNITY_APART
  TarvelCore/CloudAccess/LoopbackListener.cpp
  TarvelCore/DriveVolume/VolumeLinks.cpp
  TarvelCore/Dropbox/DropboxClientUploads.cpp
  TarvelCore/FileSystem/SpaceReserve.cpp
  TarvelCore/SFTP/SFTPDriveUploads.cpp
  TarvelCore/UploadEngine/DeletePasses.cpp
  TarvelCore/UploadEngine/DeleteQueue.cpp
  TarvelCore/UploadEngine/Landing.cpp
  TarvelCore/UploadEngine/MetaQueue.cpp
  Tarveldrive/Desktop/Mount/FuseMountControl.cpp
  Tarveldrive/Model/Tutorial/CatPlacement.cpp
  Tarveldrive/Views/Controls/PrimaryButton.cpp
  Tarveldrive/Views/Controls/Segmented.cpp
  Tarveldrive/Views/Onboarding/FinderMock.cpp
  Tarveldrive/Views/Palette/QuestionCardView.cpp
  tarveldrive_fs/FuseAdapter.cpp
  tests/AccountBootstrap/AccountKeysTest.cpp
  tests/ChunkedReads/ChunkMathTest.cpp
  tests/ChunkedReads/RangeReaderDriveTest.cpp
  tests/ChunkedReads/RangeReaderDropboxTest.cpp
  tests/CloudAccess/DriveErrorTest.cpp
  tests/CloudAccess/FirstBusUsesTest.cpp
  tests/CloudAccess/HTTPRetryTest.cpp
  tests/CloudAccess/HTTPTransportTest.cpp
  tests/GoogleDrive/DriveClientTest.cpp
  tests/Tarveldrive/App/ProgramOnboardingTest.cpp
  tests/Tarveldrive/Model/Analytics/AnalyticsTest.cpp
  tests/Tarveldrive/Model/Analytics/CrashReportsTest.cpp
  tests/Tarveldrive/Model/Connect/AddFromRunTest.cpp
  tests/Tarveldrive/Model/EjectGuardTest.cpp
  tests/Tarveldrive/Model/Settings/DriveSwitchTest.cpp
  tests/Tarveldrive/Model/Settings/EncryptionStatusTest.cpp
  tests/Tarveldrive/Model/Settings/SetupChecklistTest.cpp
  tests/Tarveldrive/Model/Shell/StartUpTest.cpp
  tests/Tarveldrive/Views/Connect/RecoveryKeyFilesTest.cpp
  tests/fakes/FakeDropboxCalls.cpp
  tests/support/TestMain.cpp
  tests/fakes/RecordingClock.h
)
