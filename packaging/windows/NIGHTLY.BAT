@echo off
rem The nightly event of the board in this batch file's directory: QDXTOP
rem counts QDX.STA into QDXTOP.DAT and writes TOPTEN.BBS and TOPTEN.ANS. Its
rem console lines go to QDXTOP.ERR, its log to QDXTOP.LOG (see QDX.CTL), and
rem the batch file ends with QDXTOP's exit code (0, an error number, or 255).
rem
rem For a board of your own, copy this file into the board's directory and
rem set QDXTOP below to where qdxtop.exe is, e.g. C:\BBS\QDXTOP.EXE.
setlocal
set QDXTOP=%~dp0..\qdxtop.exe
cd /d "%~dp0"
"%QDXTOP%" > QDXTOP.ERR 2>&1
exit /b %ERRORLEVEL%
