# Build configuration compiled into every program (the stand-in for bundle information keys).
# Credentials are never written in the sources: pass them with -D at configure time.
set(TD_CONFIG_KEYS
  TDGoogleClientID TDGoogleReversedClientID TDGooglePickerClientID TDGoogleClientSecret
  TDDropboxAppKey TDDropboxFullAppKey TDSiteDomain TDAPIURL TDKeychainGroup TDAppGroup
  TDAllowFileSecrets TDSecretsFolder TDPostHogKey TDAnalyticsHost TDUpdateFeedURL TDUpdatePublicKey
  TDGoogleAccountsURL TDGoogleOAuthURL TDGoogleAPIURL TDDropboxWebURL TDDropboxAPIURL TDDropboxContentURL)
set(TDAppGroup "com.tarveldrive" CACHE STRING "Shared settings suite of the application and the file system")
# Keys that hold a Boolean rather than text.
set(TD_CONFIG_BOOLEAN_KEYS TDAllowFileSecrets)
set(TD_CONFIG_ENTRIES "")
foreach(key ${TD_CONFIG_KEYS})
  if(NOT DEFINED ${key})
    set(${key} "" CACHE STRING "Build configuration value ${key}")
  endif()
  string(REPLACE "\\" "\\\\" value "${${key}}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(kind Text)
  if(key IN_LIST TD_CONFIG_BOOLEAN_KEYS AND NOT value STREQUAL "")
    set(kind Boolean)
    if(value)
      set(value "true")
    else()
      set(value "false")
    endif()
  endif()
  string(APPEND TD_CONFIG_ENTRIES "    {\"${key}\", \"${value}\", BuildValue::${kind}},\n")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildConfig.h.in ${PROJECT_BINARY_DIR}/generated/BuildConfig.h @ONLY)
